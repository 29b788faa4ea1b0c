"""Encoding a corpus into token shards: the documents of each kind of input, the pipeline that
reads and encodes them, the shard files and the run that writes, resumes and checks them.
docs/formats.md draws the files of a dataset folder, field by field."""
