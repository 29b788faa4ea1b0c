"""What each command does, given its parsed arguments. Every output is checked before the work
that fills it starts, so that a folder that cannot be written costs no run."""

import argparse
import importlib.util
import io
import json
import pathlib
import sys
import warnings
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import numpy as np

from vellumkit._datasets.dataset import DEFAULT_EOT
from vellumkit._datasets.documents import documents, expand_inputs
from vellumkit._io.progress import progress_bar
from vellumkit._io.saving import check_writable, write_file
from vellumkit._lib import BigramCounter, BpeTrainer_Character_CharIdx, BpeTrainer_u8_Idx, PreTokenizer, WordCounter
from vellumkit._training import FewerTokens, check_vocab_size
from vellumkit.cli.comparison import compare as comparison_of
from vellumkit.cli.comparison import html_page, table
from vellumkit.cli.tokenizers import format_of, load_tokenizer, output_form, save_tokenizer
from vellumkit.tokenizer import Tokenizer

# The INPUT that stands for standard input.
STDIN = "-"
# Inputs named one by one in encode's report; past this many, the manifest holds the counts.
_INPUTS_REPORTED = 20


# Where a text prefix goes, in words.
_PREFIX_PLACES = {"text": "the text", "first_segment": "the text's first stretch between special tokens",
                  "every_segment": "each stretch between special tokens"}


def info(args: argparse.Namespace) -> None:
    tokenizer = load_tokenizer(args.tokenizer, args)
    contents = tokenizer.contents
    print(f"tokenizer:       {args.tokenizer}")
    print(f"format:          {format_of(args.tokenizer, args)}")
    print(f"unit:            {tokenizer.unit}")
    print(f"vocabulary size: {tokenizer.vocab_size}")
    print(f"merge rule:      {contents.merge_rule}")
    print(f"merges:          {len(tokenizer.merges)}")
    print(f"special tokens:  {json.dumps(tokenizer.special_tokens, ensure_ascii=False)}")
    for edge, named in (("take in the white space before them", contents.lstrip_tokens),
                        ("take in the white space after them", contents.rstrip_tokens),
                        ("are special only as single words", contents.single_word_tokens)):
        if named:
            print(f"                 {json.dumps(list(named), ensure_ascii=False)} {edge}")
    for pattern in contents.isolating_patterns:
        print(f"cut first by:    {pattern}")
    print(f"word pattern:    {tokenizer.pat_str if tokenizer.pat_str is not None else '(the default)'}"
          + (" (unmatched text kept)" if contents.keep_unmatched else ""))
    if contents.normalization is not None:
        print(f"normalization:   {contents.normalization}")
    if contents.space_marker is not None:
        print(f"space marker:    {contents.space_marker!r} (read as a space)")
    if contents.text_prefix:
        print(f"text prefix:     {contents.text_prefix!r} before {_PREFIX_PLACES[contents.prefix_scope]}"
              + (" that does not start with it" if contents.prefix_if_absent else ""))
    if contents.unicode_bigrams is not None:
        print(f"unicode bigrams: {len(contents.unicode_bigrams)}")


def _checked_output(args: argparse.Namespace) -> str:
    """How the tokenizer OUT is written (see output_form), once it is known that it can be."""
    form = output_form(args.output, args.output_pair_format)
    check_writable(args.output, folder=form not in ("json", "tiktoken"))
    return form


def convert(args: argparse.Namespace) -> None:
    form = _checked_output(args)
    save_tokenizer(load_tokenizer(args.input, args), args.output, form)


def encode(args: argparse.Namespace) -> None:
    if args.inputs == [STDIN]:
        if args.output is not None:
            raise ValueError("- (standard input) writes its ids to standard output; give files to write shards to -o")
        _encode_standard_input(load_tokenizer(args.tokenizer, args), args.bos, _none_or(args.eot))
        return
    if STDIN in args.inputs:
        raise ValueError("- (standard input) is read alone, not beside files")
    if args.output is None:
        raise ValueError("the shards need a folder: give it with -o (or read - , standard input, for ids on "
                         "standard output)")
    tokenizer = load_tokenizer(args.tokenizer, args)
    manifest = tokenizer.encode_dataset(
        args.inputs, args.output, shard_tokens=args.shard_tokens, dtype=args.dtype, bos=_none_or(args.bos),
        eot=DEFAULT_EOT if args.eot is None else _none_or(args.eot), separator=args.separator,
        text_field=args.text_field,
        num_threads=args.threads, resume=args.resume, overwrite=args.overwrite, skip_bad=args.skip_bad,
        progress=sys.stderr.isatty())
    tokens = sum(shard["tokens"] for shard in manifest["shards"])
    documents_written = sum(shard["documents"] for shard in manifest["shards"])
    print(f"{args.output}: {len(manifest['shards'])} shards, {tokens} tokens, {documents_written} documents, "
          f"dtype {manifest['dtype']}" + (f", {manifest['skipped']} documents skipped" if manifest["skipped"] else ""))
    counts = manifest.get("input_documents")
    if counts is not None and len(counts) <= _INPUTS_REPORTED:
        for path, count in zip(expand_inputs(args.inputs), counts):
            print(f"  {path}: {count} documents")
    elif counts is not None:
        print(f"  documents per input: input_documents in {args.output}/manifest.json")


def _none_or(token: str | None) -> str | None:
    return None if token == "none" else token


def _encode_standard_input(tokenizer: Tokenizer, bos: str | None, eot: str | None) -> None:
    """The ids of standard input's text, every special token as text, on one line, after the id of
    --bos and before that of --eot when they are given."""
    framing = [_token_id(tokenizer, token, flag) for token, flag in ((bos, "--bos"), (eot, "--eot"))]
    data = sys.stdin.buffer.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError(f"standard input is not UTF-8 (byte {error.start})") from None
    ids = framing[:1] + tokenizer.encode_ordinary(text) + framing[1:]
    print(" ".join(str(token_id) for token_id in ids if token_id is not None))


def _token_id(tokenizer: Tokenizer, token: str | None, flag: str) -> int | None:
    if token is None:
        return None
    token_id = tokenizer.special_tokens.get(token, tokenizer.token_to_id(token))
    if token_id is None:
        raise ValueError(f"{flag} {token}: the tokenizer has no such token")
    return token_id


def decode(args: argparse.Namespace) -> None:
    """The text of the ids of INPUT: a .npy array (a shard), or whitespace-separated ids in a text
    file or on standard input (-), as `encode -` writes them."""
    tokenizer = load_tokenizer(args.tokenizer, args)
    if args.input == STDIN:
        ids: Any = _ids_of(sys.stdin.read(), "standard input")
    elif args.input.endswith(".npy"):
        ids = np.load(args.input, mmap_mode="r")
        if ids.ndim != 1 or ids.dtype.kind not in "iu":
            raise ValueError(f"{args.input}: not a one-dimensional array of ids (shape {ids.shape}, {ids.dtype})")
        ids = ids.astype(np.uint32, copy=False)
    else:
        with open(args.input, encoding="utf-8") as file:
            ids = _ids_of(file.read(), args.input)
    sys.stdout.buffer.write(tokenizer.decode_bytes(ids))
    sys.stdout.buffer.flush()


def _ids_of(text: str, where: str) -> list[int]:
    try:
        return [int(word) for word in text.split()]
    except ValueError:
        bad = next(word for word in text.split() if not word.lstrip("-").isdigit())
        raise ValueError(f"{where}: {bad!r} is not an id") from None


def special_tokens(args: argparse.Namespace) -> list[str]:
    """The special tokens of counting and training: those given, else <|endoftext|> (none with
    --no-special), as Tokenizer.train has them."""
    if args.special:
        return list(args.special)
    return [] if args.no_special else [DEFAULT_EOT]


def _texts(inputs: Sequence[str], text_field: str, what: str) -> Iterator[str]:
    """The documents of the inputs, with a bar of characters and documents read on a terminal."""
    bar = progress_bar(sys.stderr.isatty(), unit=" chars", unit_scale=True, desc=what)
    try:
        read = 0
        for path in expand_inputs(inputs):
            for text in documents(path, text_field=text_field, eot_token=DEFAULT_EOT):
                yield text
                if bar is not None:
                    read += 1
                    bar.update(len(text))
                    bar.set_postfix_str(f"{read:,} documents", refresh=False)
    finally:
        if bar is not None:
            bar.close()


def _counted(args: argparse.Namespace, pre_tokenizer: PreTokenizer) -> WordCounter:
    """The words of the inputs, added to those of the --counts files."""
    counter = pre_tokenizer.word_counter()
    for path in args.counts:
        counter.merge(pre_tokenizer.load_word_counter(path))
    if args.inputs:
        counter.add_source(_texts(args.inputs, args.text_field, "counting words"))
    return counter


def _pre_tokenizer(args: argparse.Namespace, unicode_bigrams: list[str] | None = None) -> PreTokenizer:
    return PreTokenizer(special_tokens(args), pat_str=args.pattern, unicode_bigrams=unicode_bigrams)


def _selected_bigrams(args: argparse.Namespace) -> list[str] | None:
    """The --bigrams most frequent Unicode bigrams of the inputs (None without the option)."""
    if args.bigrams is None:
        return None
    if args.counts or not args.inputs:
        raise ValueError("--bigrams selects bigrams from the INPUT files and cuts their words with them; "
                         "it takes INPUT files and no --counts")
    if args.format in ("hf", "tiktoken"):
        raise ValueError(f"--format {args.format} cannot cut words at Unicode bigrams; "
                         "write a folder with --format vellum or gpt2")
    counter = BigramCounter(_pre_tokenizer(args))
    counter.add_source(_texts(args.inputs, args.text_field, "counting bigrams"))
    selection = counter.select(args.bigrams, args.bigram_min_frequency)
    print(f"{len(selection.bigrams)} Unicode bigrams selected (cut-off frequency {selection.cutoff_freq})",
          file=sys.stderr)
    return selection.bigrams


def count(args: argparse.Namespace) -> None:
    check_writable(args.output)
    counter = _counted(args, _pre_tokenizer(args))
    counter.save(args.output)
    print(f"{args.output}: {counter.len} distinct words")


def train(args: argparse.Namespace) -> None:
    if not args.inputs and not args.counts:
        raise ValueError("nothing to train on: give INPUT files or --counts")
    check_vocab_size(args.vocab_size, special_tokens(args) if args.unit == "byte" else None)
    output = args.output or {"hf": "tokenizer.json", "tiktoken": "tokenizer.tiktoken"}.get(args.format, "tokenizer")
    form = "json" if args.format == "hf" else args.format
    check_writable(output, folder=form not in ("json", "tiktoken"))
    bigrams = _selected_bigrams(args)
    counter = _counted(args, _pre_tokenizer(args, bigrams))
    trainer_class = BpeTrainer_u8_Idx if args.unit == "byte" else BpeTrainer_Character_CharIdx
    trainer = trainer_class(special_tokens(args), hot_pair_window_size=args.window)
    trainer.add_word_counter(counter)
    tokenizer, ran_out = _ran_out_of_pairs(lambda: Tokenizer.from_trainer(
        trainer, args.vocab_size, pat_str=args.pattern, unicode_bigrams=bigrams, min_frequency=args.min_frequency,
        progress=sys.stderr.isatty()))
    save_tokenizer(tokenizer, output, form)
    note = ""
    if tokenizer.vocab_size < args.vocab_size:  # said in the command line's words, not as a warning
        reason = ("the corpus has no more pairs to merge" if ran_out
                  else f"no pair left is counted --min-frequency {args.min_frequency} times")
        note = f" (fewer than --vocab-size {args.vocab_size}: {reason})"
    print(f"{output}: {tokenizer.vocab_size} tokens{note}")


def _ran_out_of_pairs(work: Callable[[], Tokenizer]) -> tuple[Tokenizer, bool]:
    """The tokenizer that `work` trains, and whether it ran out of pairs: its FewerTokens warning is
    kept back for the command to say in its own words; other warnings are shown."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", FewerTokens)
        tokenizer = work()
    for other in (warning for warning in caught if not issubclass(warning.category, FewerTokens)):
        warnings.showwarning(other.message, other.category, other.filename, other.lineno)
    return tokenizer, any(issubclass(warning.category, FewerTokens) for warning in caught)


def extend(args: argparse.Namespace) -> None:
    form = _checked_output(args)
    tokenizer = load_tokenizer(args.tokenizer, args)
    extended, ran_out = _ran_out_of_pairs(lambda: tokenizer.extend(
        _texts(args.inputs, args.text_field, "counting words"), args.add, min_frequency=args.min_frequency,
        special_tokens=args.new_special, progress=sys.stderr.isatty()))
    save_tokenizer(extended, args.output, form)
    added = len(extended.contents.vocab) - len(tokenizer.contents.vocab) - len(args.new_special)
    first = max(tokenizer.contents.vocab, default=-1) + 1
    note = ""
    if added < args.add:  # said in the command line's words, not as a warning
        reason = ("the corpus has no more pairs to join" if ran_out
                  else f"no pair left is counted --min-frequency {args.min_frequency} times")
        note = f" (fewer than --add {args.add}: {reason})"
    print(f"{args.output}: {added} new tokens, ids {first} to {first + added - 1}{note}")


def compare(args: argparse.Namespace) -> None:
    if args.html is not None:
        check_writable(args.html)
        if importlib.util.find_spec("matplotlib") is None:
            raise ValueError("--html draws its charts with matplotlib, which is not installed: "
                             "pip install vellumkit[report]")
    first, second = load_tokenizer(args.first, args), load_tokenizer(args.second, args)
    names = (pathlib.Path(args.first).name, pathlib.Path(args.second).name)
    if names[0] == names[1]:
        names = (args.first, args.second)
    comparison = comparison_of(first, second, names, args.inputs, args.text_field)
    for line in table(comparison):
        print(line)
    most_used = comparison.most_used_new(second, args.top)
    print(f"\ntokens of {names[1]} that {names[0]} lacks, most used first:" if most_used
          else f"\n{names[1]} used no token that {names[0]} lacks")
    for text, uses in most_used:
        print(f"  {text!r}: {uses}")
    if args.html is not None:
        write_file(args.html, html_page(comparison, most_used).encode("utf-8"))
        print(f"\n{args.html}: the comparison with a bar chart per file")


def prune(args: argparse.Namespace) -> None:
    if not args.keep_used and args.size is None:
        raise ValueError("nothing tells what to keep: give --keep-used INPUT files, --size N, or both")
    if not args.id_map.endswith(".npy"):
        raise ValueError(f"--id-map {args.id_map}: the map is written as a NumPy array, to a .npy file")
    form = _checked_output(args)
    check_writable(args.id_map)
    tokenizer = load_tokenizer(args.tokenizer, args)
    corpus = _texts(args.keep_used, args.text_field, "counting tokens") if args.keep_used else None
    pruned, id_map = tokenizer.prune(corpus=corpus, size=args.size, drop_special_tokens=args.drop_special)
    save_tokenizer(pruned, args.output, form)
    array = io.BytesIO()
    np.save(array, id_map)
    write_file(args.id_map, array.getvalue())
    print(f"{args.output}: {len(pruned.contents.vocab)} of {len(tokenizer.contents.vocab)} tokens kept; "
          f"{args.id_map}: the map of old ids to new (-1: dropped)")
