"""The command line, `vellumkit COMMAND ...` (also `python -m vellumkit`): the parser and the
entry point; `commands` does the work of each command, `tokenizers` reads and writes TOKENIZER,
IN and OUT arguments, `comparison` measures two tokenizers on the same files for `compare`,
`messages` says failures in the command line's words.

Exit status: 0 on success; 1 on a failure, with a one-line message on standard error that names
the file and the flag (the whole traceback with --debug); 130 when interrupted with Ctrl-C.
"""

import argparse
import sys
import traceback
from collections.abc import Sequence
from typing import Any, NoReturn

from vellumkit._datasets.dataset import DEFAULT_EOT
from vellumkit._version import __version__
from vellumkit.cli import commands
from vellumkit.cli.messages import one_line
from vellumkit.cli.tokenizers import PAIR_FORMATS, load_tokenizer, save_tokenizer, tokenizer_options




def _positive(text: str) -> int:
    """An argument that counts something that cannot be none (shard size, threads)."""
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, not {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


class _Parser(argparse.ArgumentParser):
    """Usage errors are failures like any other: exit status 1."""

    def error(self, message: str) -> NoReturn:
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: error: {message}\n")


_TOKENIZER_HELP = "a tokenizer.json, a .tiktoken file, a folder, or an encoding's name (cl100k_base)"
_INPUTS_HELP = ("files, folders or glob patterns of .txt (documents separated by {} lines), .jsonl, .json.gz, "
                ".jsonl.zst or .parquet")


def _counting_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--special", action="append", default=[], metavar="TOKEN",
                        help=f"a special token, removed from the text before counting (repeatable; default: {DEFAULT_EOT})")
    parser.add_argument("--no-special", action="store_true", help="no special token at all")
    parser.add_argument("--pattern", help="the word pattern (default: the GPT-2 style default)")
    _text_field_option(parser)


def _text_field_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--text-field", default="text", metavar="NAME",
                        help="the field (JSON lines) or column (Parquet) of the text (default: text)")


def _add_info(commands_: Any) -> None:
    info = commands_.add_parser("info", help="what a tokenizer holds", description="Shows what a tokenizer holds.")
    info.add_argument("tokenizer", metavar="TOKENIZER", help=_TOKENIZER_HELP)
    tokenizer_options(info)
    info.set_defaults(run=commands.info)


def _add_convert(commands_: Any) -> None:
    convert = commands_.add_parser(
        "convert", help="write a tokenizer in another format",
        description="Reads a tokenizer and writes it by the output's name: a .json file is a tokenizer.json, a "
                    ".tiktoken file a ranks file, anything else a folder of vocab and merges files.")
    convert.add_argument("input", metavar="IN", help=f"the tokenizer read: {_TOKENIZER_HELP}")
    convert.add_argument("output", metavar="OUT", help="the tokenizer written: a .json file, a .tiktoken file or a folder")
    convert.add_argument("--output-pair-format", choices=PAIR_FORMATS, default="hf",
                         help="the format of the vocab and merges files written to a folder (default: hf)")
    tokenizer_options(convert)
    convert.set_defaults(run=commands.convert)


def _add_encode(commands_: Any) -> None:
    encode = commands_.add_parser(
        "encode", help="encode a corpus into token shards",
        description="Encodes every document of the inputs into token shards with a manifest (docs/datasets.md); "
                    "`encode - -t TOKENIZER` writes the ids of standard input's text to standard output instead, "
                    "every special token as text.")
    encode.add_argument("inputs", nargs="+", metavar="INPUT", help=_INPUTS_HELP.format("--separator"))
    encode.add_argument("-t", "--tokenizer", required=True, metavar="TOKENIZER",
                        help=_TOKENIZER_HELP)
    encode.add_argument("-o", "--output", metavar="OUTDIR",
                        help="the folder of the shards (none with -, standard input: its ids go to standard output)")
    encode.add_argument("--shard-tokens", type=_positive, default=100_000_000, metavar="N",
                        help="a shard closes at the first document end after N ids (default: 100000000)")
    encode.add_argument("--dtype", choices=("auto", "uint16", "uint32"), default="auto",
                        help="the ids' type; auto: uint16 when every id fits (default)")
    encode.add_argument("--eot", default=None, metavar="TOKEN|none",
                        help=f"the token after every document, or none (default: {DEFAULT_EOT}; with -, none)")
    encode.add_argument("--bos", default=None, metavar="TOKEN",
                        help="a token before every document, as <|begin_of_text|> for Llama-3 (default: none)")
    encode.add_argument("--separator", default=DEFAULT_EOT, metavar="TEXT",
                        help=f"the text of the lines that separate the documents of .txt inputs (default: {DEFAULT_EOT})")
    _text_field_option(encode)
    encode.add_argument("--threads", type=_positive, default=None, metavar="N", help="threads (default: one per core)")
    again = encode.add_mutually_exclusive_group()
    again.add_argument("--resume", action="store_true", help="finish a stopped run in OUTDIR")
    again.add_argument("--overwrite", action="store_true",
                       help="remove the dataset OUTDIR holds, finished or not, and start again")
    encode.add_argument("--skip-bad", action="store_true", help="pass over unreadable documents and count them")
    tokenizer_options(encode)
    encode.set_defaults(run=commands.encode)


def _add_decode(commands_: Any) -> None:
    decode = commands_.add_parser(
        "decode", help="the text of ids",
        description="Writes the text of the ids of INPUT to standard output: a shard (.npy), or ids separated by "
                    "white space in a text file or on standard input (-), as `encode -` writes them.")
    decode.add_argument("input", metavar="INPUT", help="a .npy array of ids, a text file of ids, or - (standard input)")
    decode.add_argument("-t", "--tokenizer", required=True, metavar="TOKENIZER", help=_TOKENIZER_HELP)
    tokenizer_options(decode)
    decode.set_defaults(run=commands.decode)


def _add_count(commands_: Any) -> None:
    count = commands_.add_parser(
        "count", help="count the words of a corpus once, to train on many times",
        description="Counts the words of the inputs (as encode reads them) and saves the counts; train --counts "
                    "reads them back, with the same --pattern and --special, and counts of several runs add up.")
    count.add_argument("inputs", nargs="+", metavar="INPUT", help=_INPUTS_HELP.format(DEFAULT_EOT))
    count.add_argument("-o", "--output", required=True, metavar="COUNTS.json", help="the word counts written")
    _counting_options(count)
    count.set_defaults(run=commands.count, counts=[])


def _add_train(commands_: Any) -> None:
    train = commands_.add_parser(
        "train", help="train a tokenizer", description="Trains a BPE tokenizer on the inputs and on --counts files.")
    train.add_argument("inputs", nargs="*", metavar="INPUT", help=_INPUTS_HELP.format(DEFAULT_EOT))
    train.add_argument("--vocab-size", type=int, required=True, metavar="N",
                       help="the tokens of the tokenizer, the 256 bytes and the special tokens included")
    train.add_argument("-o", "--output", metavar="OUT",
                       help="the tokenizer written (default: tokenizer.json, tokenizer.tiktoken, or a folder tokenizer)")
    train.add_argument("--counts", action="append", default=[], metavar="COUNTS.json",
                       help="word counts of `vellumkit count` (repeatable: they add up)")
    train.add_argument("--unit", choices=("byte", "unicode"), default="byte",
                       help="byte: tokens of bytes (default); unicode: tokens of characters")
    train.add_argument("--min-frequency", type=int, default=0, metavar="F",
                       help="merge no pair counted fewer than F times (default: merge while pairs are left)")
    train.add_argument("--window", type=_positive, default=None, metavar="K",
                       help="keep occurrence lists for about 2K pairs (same merges, less memory)")
    train.add_argument("--bigrams", type=_positive, default=None, metavar="TOP_K",
                       help="cut runs of scripts written without spaces into the TOP_K most frequent Unicode bigrams "
                            "of the inputs (and ties), in training and in encoding (docs/cjk.md); needs a folder --format")
    train.add_argument("--bigram-min-frequency", type=int, default=16, metavar="F",
                       help="select no bigram counted fewer than F times (default: 16)")
    train.add_argument("--format", choices=("hf", "tiktoken", "vellum", "gpt2"), default="hf",
                       help="hf: a tokenizer.json (default); tiktoken: a ranks file; vellum, gpt2: a folder")
    _counting_options(train)
    train.set_defaults(run=commands.train)


def _output_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("-o", "--output", required=True, metavar="OUT",
                        help="the tokenizer written: a .json file, a .tiktoken file or a folder")
    parser.add_argument("--output-pair-format", choices=PAIR_FORMATS, default="hf",
                        help="the format of the vocab and merges files written to a folder (default: hf)")


def _add_extend(commands_: Any) -> None:
    extend = commands_.add_parser(
        "extend", help="add tokens learned from a corpus to a tokenizer",
        description="Writes the tokenizer with up to --add N new tokens learned from the inputs: their words, split "
                    "and encoded by the tokenizer, merged further as train merges. Every old token keeps its id; "
                    "taking the new tokens apart gives the old ids of any text.")
    extend.add_argument("tokenizer", metavar="TOKENIZER", help=_TOKENIZER_HELP)
    extend.add_argument("inputs", nargs="+", metavar="INPUT", help=_INPUTS_HELP.format(DEFAULT_EOT))
    extend.add_argument("--add", type=_positive, required=True, metavar="N", help="the new tokens, at most")
    extend.add_argument("--min-frequency", type=int, default=0, metavar="F",
                        help="merge no pair counted fewer than F times (default: merge while pairs are left)")
    extend.add_argument("--new-special", action="append", default=[], metavar="TOKEN",
                        help="a special token to add after the new tokens (repeatable)")
    _output_options(extend)
    _text_field_option(extend)
    tokenizer_options(extend)
    extend.set_defaults(run=commands.extend)


def _add_compare(commands_: Any) -> None:
    compare = commands_.add_parser(
        "compare", help="two tokenizers side by side on corpus files",
        description="Prints, per input file, each tokenizer's tokens per byte and characters per token and their "
                    "ratio, then the tokens of the second that the first lacks, most used first; --html writes the "
                    "same as a page with a bar chart per file (needs matplotlib: pip install vellumkit[report]).")
    compare.add_argument("first", metavar="TOKENIZER_A", help=_TOKENIZER_HELP)
    compare.add_argument("second", metavar="TOKENIZER_B", help=_TOKENIZER_HELP)
    compare.add_argument("inputs", nargs="+", metavar="INPUT", help=_INPUTS_HELP.format(DEFAULT_EOT))
    compare.add_argument("--html", metavar="REPORT.html", help="write the comparison as a page with bar charts")
    compare.add_argument("--top", type=_positive, default=20, metavar="K",
                         help="the new tokens listed (default: 20)")
    _text_field_option(compare)
    tokenizer_options(compare)
    compare.set_defaults(run=commands.compare)


def _add_prune(commands_: Any) -> None:
    prune = commands_.add_parser(
        "prune", help="cut a vocabulary down, with the map of old ids to new",
        description="Writes a tokenizer of fewer tokens and the map of each old id to its new one (-1: dropped), "
                    "to cut a model's embeddings with. Kept: the tokens the --keep-used inputs use (with --size, "
                    "the most used up to N tokens), or without inputs the N of lowest id; always every byte (or "
                    "character), the special tokens but --drop-special ones, and what a kept token is built from. "
                    "A text whose ids were all kept keeps them, through the map.")
    prune.add_argument("tokenizer", metavar="TOKENIZER", help=_TOKENIZER_HELP)
    prune.add_argument("--keep-used", nargs="+", default=[], metavar="INPUT",
                       help="keep the tokens these inputs use: " + _INPUTS_HELP.format(DEFAULT_EOT))
    prune.add_argument("--size", type=_positive, default=None, metavar="N", help="the tokens kept in all")
    prune.add_argument("--drop-special", action="append", default=[], metavar="TOKEN",
                       help="a special token to drop (repeatable)")
    _output_options(prune)
    prune.add_argument("--id-map", required=True, metavar="MAP.npy", help="the map of old ids to new, as a NumPy array")
    _text_field_option(prune)
    tokenizer_options(prune)
    prune.set_defaults(run=commands.prune)


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="vellumkit", description="Train BPE tokenizers and encode corpora with them.")
    parser.add_argument("--version", action="version", version=f"vellumkit {__version__}")
    parser.add_argument("--debug", action="store_true", help="show the whole traceback of a failure")
    commands_ = parser.add_subparsers(dest="command", required=True, metavar="COMMAND", parser_class=_Parser)
    for add in (_add_info, _add_convert, _add_encode, _add_decode, _add_count, _add_train, _add_extend, _add_prune,
                _add_compare):
        add(commands_)
    return parser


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
            print(f"vellumkit {args.command}: {one_line(error)}", file=sys.stderr)
        return 1
    return 0


__all__ = ["build_parser", "load_tokenizer", "main", "save_tokenizer"]


if __name__ == "__main__":
    sys.exit(main())
