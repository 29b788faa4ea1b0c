"""Model folders as people have them (a hub download, a training run's output), and model names
found in the local HF hub cache. Nothing is ever downloaded.

A folder's tokenizer is the first of: `tokenizer.json`, a Tekken file (`tekken.json`, or the one
`tekken*.json`), a SentencePiece model (`tokenizer.model`), a folder this package saved
(`settings.json`), a `vocab.json` and `merges.txt` pair. Then the added tokens that
`tokenizer_config.json` lists (`added_tokens_decoder`) join its special tokens: a token the
tokenizer already has at that id stays (a normal token becomes special), a new id is added, and
an id the tokenizer gives to another token is refused.
"""

import dataclasses
import errno
import json
import os
import pathlib
import re
from typing import Any

from vellumkit._contents import ModelContents
from vellumkit._errors import FileError
from vellumkit._formats import folder as saved_folder
from vellumkit._formats import hf, sentencepiece, tekken

_Path = str | os.PathLike[str]
# A hub model name: an owner and a name, or a name alone.
_MODEL_NAME = re.compile(r"(?:[\w.-]+/)?[\w.-]+")


def hub_cache() -> pathlib.Path:
    """Where HF's hub keeps downloaded models: HF_HUB_CACHE, else HF_HOME/hub, else
    ~/.cache/huggingface/hub (XDG_CACHE_HOME in place of ~/.cache when set)."""
    if "HF_HUB_CACHE" in os.environ:
        return pathlib.Path(os.environ["HF_HUB_CACHE"]).expanduser()
    if "HF_HOME" in os.environ:
        return pathlib.Path(os.environ["HF_HOME"]).expanduser() / "hub"
    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")).expanduser()
    return cache / "huggingface" / "hub"


def cached_model(name: str, revision: str = "main") -> pathlib.Path | None:
    """The folder of `revision` of the model called `name` in the hub cache; None when `name` is
    no model name or the cache does not hold it."""
    if not _MODEL_NAME.fullmatch(name):
        return None
    repo = hub_cache() / ("models--" + name.replace("/", "--"))
    ref = repo / "refs" / revision
    snapshot = repo / "snapshots" / (ref.read_text(encoding="utf-8").strip() if ref.is_file() else revision)
    return snapshot if snapshot.is_dir() else None


def model_folder(name_or_path: _Path, revision: str = "main") -> pathlib.Path:
    """The folder of a model: `name_or_path` itself when it is a folder, else the snapshot of
    `revision` of the model of that name in the hub cache. FileError when neither is there."""
    path = pathlib.Path(os.fspath(name_or_path))
    if path.is_dir():
        return path
    name = os.fspath(name_or_path)
    snapshot = None if path.exists() else cached_model(name, revision)
    if snapshot is None:
        raise FileError(f"no model folder {name!r}: it is no folder, and no model of that name is in the HF hub cache "
                        f"({hub_cache()}); nothing is downloaded", errno.ENOENT, name)
    return snapshot


def _tekken_file(folder: pathlib.Path) -> pathlib.Path | None:
    if (folder / "tekken.json").is_file():
        return folder / "tekken.json"
    found = sorted(folder.glob("tekken*.json"))
    return found[0] if len(found) == 1 else None


def model_file(folder: pathlib.Path) -> tuple[str, pathlib.Path] | None:
    """The form ("tokenizer.json", "Tekken" or "SentencePiece model") and the file of the
    tokenizer of another tool that `folder` holds, the first of them; None when it holds none."""
    if (folder / "tokenizer.json").is_file():
        return "tokenizer.json", folder / "tokenizer.json"
    if (found := _tekken_file(folder)) is not None:
        return "Tekken", found
    if (folder / "tokenizer.model").is_file():
        return "SentencePiece model", folder / "tokenizer.model"
    return None


def tokenizer_file(folder: pathlib.Path) -> tuple[str, pathlib.Path]:
    """The form (those of model_file, "saved folder", "vocab and merges") and the file or folder
    of the tokenizer that a model folder holds."""
    if (found := model_file(folder)) is not None:
        return found
    if (folder / saved_folder.SETTINGS).is_file():
        return "saved folder", folder
    if (folder / "vocab.json").is_file() and (folder / "merges.txt").is_file():
        return "vocab and merges", folder
    raise FileError(f"{folder} holds no tokenizer: none of tokenizer.json, tekken.json, tokenizer.model, "
                    f"{saved_folder.SETTINGS}, vocab.json with merges.txt", errno.ENOENT, str(folder))


def _config_tokens(folder: pathlib.Path) -> dict[int, dict[str, Any]]:
    path = folder / "tokenizer_config.json"
    if not path.is_file():
        return {}
    config: dict[str, Any] = json.loads(path.read_text(encoding="utf-8"))
    return {int(token_id): item for token_id, item in config.get("added_tokens_decoder", {}).items()}


def _with_added(contents: ModelContents, added: dict[int, dict[str, Any]], folder: pathlib.Path) -> ModelContents:
    """`contents` with the added tokens of the folder's config as special tokens, with their
    flags; a token the tokenizer already has as special keeps the flags its own file gives it."""
    vocab = dict(contents.vocab)
    specials = list(contents.special_tokens)
    new_items = []
    for token_id, item in sorted(added.items()):
        content = str(item["content"])
        token = content.encode("utf-8")
        if vocab.setdefault(token_id, token) != token:
            raise ValueError(f"{folder / 'tokenizer_config.json'} gives id {token_id} to {content!r}, which the "
                             f"tokenizer gives to {vocab[token_id]!r}")
        if content not in specials:
            specials.append(content)
            new_items.append(item)
    if not new_items and len(vocab) == len(contents.vocab):
        return contents
    lstrip, rstrip, single_word = hf.edge_tokens(new_items)
    return dataclasses.replace(contents, vocab=dict(sorted(vocab.items())), special_tokens=tuple(specials),
                               lstrip_tokens=contents.lstrip_tokens + lstrip, rstrip_tokens=contents.rstrip_tokens + rstrip,
                               single_word_tokens=contents.single_word_tokens + single_word)


def read_pretrained(name_or_path: _Path, revision: str = "main") -> ModelContents:
    folder = model_folder(name_or_path, revision)
    form, path = tokenizer_file(folder)
    if form == "tokenizer.json":
        contents = hf.read_tokenizer_json(path)
    elif form == "Tekken":
        contents = tekken.read_tekken(path)
    elif form == "SentencePiece model":
        contents = sentencepiece.read_model(path)
    else:
        contents = saved_folder.read_folder(path, format=None if form == "saved folder" else "hf")
    return _with_added(contents, _config_tokens(folder), folder)
