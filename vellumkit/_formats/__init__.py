"""The files a tokenizer is read from and saved to: the vocabulary and merges pair, tokenizer.json,
tiktoken's ranks files and the tokenizer folder, each to and from `ModelContents`. docs/formats.md
draws every file, field by field."""
