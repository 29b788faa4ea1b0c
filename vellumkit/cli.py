"""The command line, `vellumkit COMMAND ...` (also `python -m vellumkit`).

Exit status: 0 on success; 1 on a failure, with a one-line message on standard error (the whole
traceback with --debug); 130 when interrupted with Ctrl-C.

A TOKENIZER argument is read by its name: a `.json` file is a tokenizer.json; a `.tiktoken` file
is a ranks file, whose word pattern (--pattern) and special tokens (--special TOKEN=ID) are given
beside it; a folder holds a vocabulary file `vocab.*` and a merges file `merges.*` of
--pair-format (hf: vocab.json and merges.txt as other byte-level tools write them; gpt2; vellum),
with its special tokens named by --special TOKEN. A folder this command line writes also holds
`settings.json` (the format, unit, word pattern, special tokens and Unicode bigrams), so that it
reads back as it was written; --pair-format, --pattern and --special given for it take precedence.
"""

import argparse
import json
import pathlib
import sys
import traceback
from collections.abc import Iterator, Sequence
from typing import Any, NoReturn, cast

from vellumkit._datasets.dataset import DEFAULT_EOT
from vellumkit._datasets.documents import documents, expand_inputs
from vellumkit._formats.folder import pair_format, read_folder
from vellumkit._io.progress import progress_bar
from vellumkit._lib import BigramCounter, BpeTrainer_Character_CharIdx, BpeTrainer_u8_Idx, PreTokenizer, WordCounter
from vellumkit.tokenizer import Tokenizer
from vellumkit.types import PairFormat

PAIR_FORMATS = ("hf", "gpt2", "vellum")


class _Parser(argparse.ArgumentParser):
    """Usage errors are failures like any other: exit status 1."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: error: {message}\n")


def _tokenizer_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("reading a tokenizer")
    group.add_argument("--pattern", help="the word pattern of a .tiktoken file or of a pair of files")
    group.add_argument("--special", action="append", default=[], metavar="TOKEN[=ID]",
                       help="a special token: TOKEN=ID for a .tiktoken file, TOKEN for a pair of files (repeatable)")
    group.add_argument("--pair-format", choices=PAIR_FORMATS, default=None,
                       help="the format of a folder's vocab.* and merges.* files (default: its settings.json's, or hf)")


def load_tokenizer(path: str, args: argparse.Namespace) -> Tokenizer:
    """The tokenizer at `path`, read by its name (see the module's text)."""
    location = pathlib.Path(path)
    if location.is_dir():
        return _read_folder(location, args)
    if location.suffix == ".tiktoken":
        if args.pattern is None:
            raise ValueError(f"{path}: a .tiktoken file holds no word pattern; give it with --pattern")
        specials: dict[str, int] = {}
        for special in args.special:
            token, _, number = special.rpartition("=")
            if not token or not number.isdigit():
                raise ValueError(f"--special {special!r}: a .tiktoken file's special tokens are given as TOKEN=ID")
            specials[token] = int(number)
        return Tokenizer.from_tiktoken(location, args.pattern, specials)
    if location.suffix == ".json":
        return Tokenizer.from_hf(location)
    raise ValueError(f"{path}: not a tokenizer this reads (a .json or .tiktoken file, or a folder of vocab.* and merges.*)")


def _read_folder(folder: pathlib.Path, args: argparse.Namespace) -> Tokenizer:
    names = [special.split("=", 1)[0] for special in args.special] or None
    return Tokenizer(read_folder(folder, format=args.pair_format, pat_str=args.pattern, special_tokens=names))


def save_tokenizer(tokenizer: Tokenizer, path: str, form: str) -> None:
    """Writes `tokenizer` to `path` as `form`: "json" (a tokenizer.json), "tiktoken" (a ranks
    file), or a pair format (a folder of vocab and merges files)."""
    location = pathlib.Path(path)
    if form == "json":
        tokenizer.save_hf(location)
    elif form == "tiktoken":
        tokenizer.save_tiktoken(location)
        print(f"{path} holds the ranks only; read it back with --pattern {json.dumps(tokenizer.tiktoken_pattern)} "
              + " ".join(f"--special {json.dumps(f'{token}={token_id}')}" for token, token_id in tokenizer.special_tokens.items()),
              file=sys.stderr)
    else:
        tokenizer.save(location, format=cast(PairFormat, form))


def _format_of(path: str, args: argparse.Namespace) -> str:
    location = pathlib.Path(path)
    if location.is_dir():
        return f"vocab and merges files ({pair_format(location, args.pair_format)})"
    return "tiktoken ranks" if location.suffix == ".tiktoken" else "tokenizer.json"


def _info(args: argparse.Namespace) -> None:
    tokenizer = load_tokenizer(args.tokenizer, args)
    contents = tokenizer.contents
    print(f"tokenizer:       {args.tokenizer}")
    print(f"format:          {_format_of(args.tokenizer, args)}")
    print(f"unit:            {tokenizer.unit}")
    print(f"vocabulary size: {tokenizer.vocab_size}")
    print(f"merge rule:      {contents.merge_rule}")
    print(f"merges:          {len(tokenizer.merges)}")
    print(f"special tokens:  {json.dumps(tokenizer.special_tokens, ensure_ascii=False)}")
    print(f"word pattern:    {tokenizer.pat_str if tokenizer.pat_str is not None else '(the default)'}")
    if contents.unicode_bigrams is not None:
        print(f"unicode bigrams: {len(contents.unicode_bigrams)}")


def _convert(args: argparse.Namespace) -> None:
    form = {".json": "json", ".tiktoken": "tiktoken"}.get(pathlib.Path(args.output).suffix, args.output_pair_format)
    save_tokenizer(load_tokenizer(args.input, args), args.output, form)


def _encode(args: argparse.Namespace) -> None:
    tokenizer = load_tokenizer(args.tokenizer, args)
    manifest = tokenizer.encode_dataset(
        args.inputs, args.output, shard_tokens=args.shard_tokens, dtype=args.dtype,
        eot=None if args.eot == "none" else args.eot, text_field=args.text_field, num_threads=args.threads,
        resume=args.resume, skip_bad=args.skip_bad, progress=sys.stderr.isatty())
    tokens = sum(shard["tokens"] for shard in manifest["shards"])
    documents = sum(shard["documents"] for shard in manifest["shards"])
    print(f"{args.output}: {len(manifest['shards'])} shards, {tokens} tokens, {documents} documents, "
          f"dtype {manifest['dtype']}" + (f", {manifest['skipped']} documents skipped" if manifest["skipped"] else ""))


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
    return PreTokenizer(list(args.special), pat_str=args.pattern, unicode_bigrams=unicode_bigrams)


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


def _count(args: argparse.Namespace) -> None:
    counter = _counted(args, _pre_tokenizer(args))
    counter.save(args.output)
    print(f"{args.output}: {counter.len} distinct words")


def _train(args: argparse.Namespace) -> None:
    if not args.inputs and not args.counts:
        raise ValueError("nothing to train on: give INPUT files or --counts")
    bigrams = _selected_bigrams(args)
    counter = _counted(args, _pre_tokenizer(args, bigrams))
    trainer_class = BpeTrainer_u8_Idx if args.unit == "byte" else BpeTrainer_Character_CharIdx
    trainer = trainer_class(list(args.special), hot_pair_window_size=args.window)
    trainer.add_word_counter(counter)
    tokenizer = Tokenizer.from_trainer(trainer, args.vocab_size, pat_str=args.pattern, unicode_bigrams=bigrams,
                                       min_frequency=args.min_frequency, progress=sys.stderr.isatty())
    output = args.output or {"hf": "tokenizer.json", "tiktoken": "tokenizer.tiktoken"}.get(args.format, "tokenizer")
    save_tokenizer(tokenizer, output, "json" if args.format == "hf" else args.format)
    print(f"{output}: {tokenizer.vocab_size} tokens")


def _counting_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--special", action="append", default=[], metavar="TOKEN",
                        help="a special token, removed from the text before counting (repeatable)")
    parser.add_argument("--pattern", help="the word pattern (default: the GPT-2 style default)")
    _text_field_option(parser)


def _text_field_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--text-field", default="text", metavar="NAME",
                        help="the field (JSON lines) or column (Parquet) of the text (default: text)")


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="vellumkit", description="Train BPE tokenizers and encode corpora with them.")
    parser.add_argument("--debug", action="store_true", help="show the whole traceback of a failure")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)

    info = commands.add_parser("info", help="what a tokenizer holds", description="Shows what a tokenizer holds.")
    info.add_argument("tokenizer", metavar="TOKENIZER")
    _tokenizer_options(info)
    info.set_defaults(run=_info)

    convert = commands.add_parser(
        "convert", help="write a tokenizer in another format",
        description="Reads a tokenizer and writes it by the output's name: a .json file is a tokenizer.json, a "
                    ".tiktoken file a ranks file, anything else a folder of vocab and merges files.")
    convert.add_argument("input", metavar="IN")
    convert.add_argument("output", metavar="OUT")
    convert.add_argument("--output-pair-format", choices=PAIR_FORMATS, default="hf",
                         help="the format of the vocab and merges files written to a folder (default: hf)")
    _tokenizer_options(convert)
    convert.set_defaults(run=_convert)

    encode = commands.add_parser(
        "encode", help="encode a corpus into token shards",
        description="Encodes every document of the inputs (files, folders, glob patterns: .txt, .jsonl, "
                    ".json.gz, .jsonl.zst, .parquet) into token shards with a manifest (docs/datasets.md).")
    encode.add_argument("inputs", nargs="+", metavar="INPUT")
    encode.add_argument("-t", "--tokenizer", required=True, metavar="TOKENIZER")
    encode.add_argument("-o", "--output", required=True, metavar="OUTDIR")
    encode.add_argument("--shard-tokens", type=int, default=100_000_000, metavar="N",
                        help="a shard closes at the first document end after N ids (default: 100000000)")
    encode.add_argument("--dtype", choices=("auto", "uint16", "uint32"), default="auto",
                        help="the ids' type; auto: uint16 when every id fits (default)")
    encode.add_argument("--eot", default="<|endoftext|>", metavar="TOKEN|none",
                        help="the token after every document, or none (default: <|endoftext|>)")
    _text_field_option(encode)
    encode.add_argument("--threads", type=int, default=None, metavar="N", help="threads (default: one per core)")
    encode.add_argument("--resume", action="store_true", help="finish a stopped run in OUTDIR")
    encode.add_argument("--skip-bad", action="store_true", help="pass over unreadable documents and count them")
    _tokenizer_options(encode)
    encode.set_defaults(run=_encode)

    count = commands.add_parser(
        "count", help="count the words of a corpus once, to train on many times",
        description="Counts the words of the inputs (as encode reads them) and saves the counts; train --counts "
                    "reads them back, with the same --pattern and --special, and counts of several runs add up.")
    count.add_argument("inputs", nargs="+", metavar="INPUT")
    count.add_argument("-o", "--output", required=True, metavar="COUNTS.json")
    _counting_options(count)
    count.set_defaults(run=_count, counts=[])

    train = commands.add_parser(
        "train", help="train a tokenizer", description="Trains a BPE tokenizer on the inputs and on --counts files.")
    train.add_argument("inputs", nargs="*", metavar="INPUT")
    train.add_argument("--vocab-size", type=int, required=True, metavar="N")
    train.add_argument("-o", "--output", metavar="OUT",
                       help="the tokenizer written (default: tokenizer.json, tokenizer.tiktoken, or a folder tokenizer)")
    train.add_argument("--counts", action="append", default=[], metavar="COUNTS.json",
                       help="word counts of `vellumkit count` (repeatable: they add up)")
    train.add_argument("--unit", choices=("byte", "unicode"), default="byte")
    train.add_argument("--min-frequency", type=int, default=0, metavar="F",
                       help="merge no pair counted fewer than F times (default: merge while pairs are left)")
    train.add_argument("--window", type=int, default=None, metavar="K",
                       help="keep occurrence lists for about 2K pairs (same merges, less memory)")
    train.add_argument("--bigrams", type=int, default=None, metavar="TOP_K",
                       help="cut runs of scripts written without spaces into the TOP_K most frequent Unicode bigrams "
                            "of the inputs (and ties), in training and in encoding (docs/cjk.md); needs a folder --format")
    train.add_argument("--bigram-min-frequency", type=int, default=16, metavar="F",
                       help="select no bigram counted fewer than F times (default: 16)")
    train.add_argument("--format", choices=("hf", "tiktoken", "vellum", "gpt2"), default="hf",
                       help="hf: a tokenizer.json (default); tiktoken: a ranks file; vellum, gpt2: a folder")
    _counting_options(train)
    train.set_defaults(run=_train)
    return parser


def _one_line(error: BaseException) -> str:
    """The first line of the error's message, after the file it names when the message does not."""
    text = str(error).strip().splitlines()
    line = text[0] if text else type(error).__name__
    filename = error.filename if isinstance(error, OSError) else None
    return f"{filename}: {line}" if filename and str(filename) not in line else line


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    run: Any = args.run
    try:
        run(args)
    except KeyboardInterrupt:
        print("vellumkit: interrupted", file=sys.stderr)
        return 130
    except Exception as error:
        if args.debug:
            traceback.print_exc()
        else:
            print(f"vellumkit {args.command}: {_one_line(error)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
