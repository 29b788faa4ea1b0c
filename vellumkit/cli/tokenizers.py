"""Tokenizers as the command line names them (TOKENIZER, IN and OUT arguments): read by the
name's form, written by the output's.

A `.json` file is a tokenizer.json, or a Tekken file when its name holds "tekken" (as Tekken
files are named: tekken_240911.json); a SentencePiece model is a `.model` file or one named
`tokenizer.model.*` (as Mistral names their versions); a `.tiktoken` file is a ranks file, whose
word pattern and special tokens come from its descriptor `NAME.json` beside it, or for an
encoding tiktoken defines from that definition, or from --pattern and --special TOKEN=ID (which
take precedence); a name that is no file is a model ("owner/name") in the HF hub cache, or an
encoding found by that name (cl100k_base; docs/interop.md); a model folder (one with
tokenizer.json, a Tekken file or tokenizer.model, as a model's files come) is read as
`Tokenizer.from_pretrained` reads it; any other folder holds a vocabulary file `vocab.*` and a
merges file `merges.*` of --pair-format (hf: vocab.json and merges.txt as other byte-level tools
write them; gpt2; vellum), with its special tokens named by --special TOKEN. A folder this
command line writes also holds `settings.json` (the folder format of docs/formats.md), so that
it reads back as it was written; --pair-format, --pattern and --special given for it take
precedence.
"""

import argparse
import errno
import json
import pathlib
import sys
from typing import cast

from vellumkit._errors import FileError
from vellumkit._formats.encodings import Encoding, encoding_of, find_encoding
from vellumkit._formats.folder import SETTINGS, pair_format, read_folder
from vellumkit._formats.pretrained import cached_model, hub_cache, model_file, tokenizer_file
from vellumkit.tokenizer import Tokenizer
from vellumkit.types import PairFormat

PAIR_FORMATS = ("hf", "gpt2", "vellum")


def tokenizer_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("reading a tokenizer")
    group.add_argument("--pattern", help="the word pattern of a .tiktoken file or of a pair of files")
    group.add_argument("--special", action="append", default=[], metavar="TOKEN[=ID]",
                       help="a special token: TOKEN=ID for a .tiktoken file, TOKEN for a pair of files (repeatable)")
    group.add_argument("--pair-format", choices=PAIR_FORMATS, default=None,
                       help="the format of a folder's vocab.* and merges.* files (default: its settings.json's, or hf)")


def _model_folder(location: pathlib.Path) -> pathlib.Path | None:
    """The model folder that `location` names: a folder holding a tokenizer of another tool (not
    vocab and merges files, which --pair-format and --special describe), or a model name in the
    HF hub cache."""
    if location.is_dir():
        return location if model_file(location) is not None and not (location / SETTINGS).is_file() else None
    return None if location.exists() else cached_model(str(location))


def load_tokenizer(path: str, args: argparse.Namespace) -> Tokenizer:
    """The tokenizer at `path`, read by its name (see the module's text)."""
    location = pathlib.Path(path)
    if (model := _model_folder(location)) is not None:
        return Tokenizer.from_pretrained(model)
    if location.is_dir():
        return _read_folder(location, args)
    if not location.exists():
        if location.suffix or len(location.parts) > 1:
            raise FileError("no such tokenizer file or folder, and no model of that name in the HF hub cache "
                            f"({hub_cache()})", errno.ENOENT, path)
        return _ranks(find_encoding(path), args)
    if location.suffix == ".tiktoken":
        found = encoding_of(location)
        if found is None and args.pattern is None:
            raise ValueError(f"{path}: a .tiktoken file holds no word pattern; give it with --pattern, or a "
                             f"descriptor {location.with_suffix('.json').name} beside it")
        return _ranks(found or Encoding(location, args.pattern, {}), args)
    if _is_sentencepiece(location):
        return Tokenizer.from_sentencepiece(location)
    if location.suffix == ".json":
        return Tokenizer.from_tekken(location) if _is_tekken(location) else Tokenizer.from_hf(location)
    raise ValueError(f"{path}: not a tokenizer this reads (a .json or .tiktoken file, or a folder of vocab.* and merges.*)")


def _is_tekken(location: pathlib.Path) -> bool:
    return "tekken" in location.name


def _is_sentencepiece(location: pathlib.Path) -> bool:
    return location.suffix == ".model" or location.name.startswith("tokenizer.model")


def _ranks(encoding: Encoding, args: argparse.Namespace) -> Tokenizer:
    """The tokenizer of a ranks file; --pattern and --special TOKEN=ID replace what is known of it."""
    specials = encoding.special_tokens
    if args.special:
        specials = {}
        for special in args.special:
            token, _, number = special.rpartition("=")
            if not token or not number.isdigit():
                raise ValueError(f"--special {special!r}: a .tiktoken file's special tokens are given as TOKEN=ID")
            specials[token] = int(number)
    return Tokenizer.from_tiktoken(encoding.ranks, args.pattern or encoding.pattern, specials)


def _read_folder(folder: pathlib.Path, args: argparse.Namespace) -> Tokenizer:
    names = [special.split("=", 1)[0] for special in args.special] or None
    return Tokenizer(read_folder(folder, format=args.pair_format, pat_str=args.pattern, special_tokens=names))


def output_form(path: str, pair_form: str) -> str:
    """How a tokenizer is written to `path`: "json" (a .json file), "tiktoken" (a .tiktoken file),
    or `pair_form` (a folder of vocab and merges files)."""
    return {".json": "json", ".tiktoken": "tiktoken"}.get(pathlib.Path(path).suffix, pair_form)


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


def format_of(path: str, args: argparse.Namespace) -> str:
    """The format of the tokenizer at `path`, in words."""
    location = pathlib.Path(path)
    if (model := _model_folder(location)) is not None:
        return f"model folder {model} ({tokenizer_file(model)[0]})"
    if location.is_dir():
        return f"vocab and merges files ({pair_format(location, args.pair_format)})"
    if location.suffix == ".tiktoken":
        return "tiktoken ranks"
    if _is_sentencepiece(location):
        return "SentencePiece model"
    return "Tekken" if _is_tekken(location) else "tokenizer.json"
