"""Tekken tokenizer files (`tekken_*.json`): byte-level ranks with their word pattern and a block
of special tokens in front of them.

The file lists ranked tokens (base64 bytes, rank) and a "config" with the pattern, the number of
special tokens and the vocabulary size. The first `default_num_special_tokens` ids are special
tokens: those the file lists under "special_tokens" at their ranks, or, in files without that
list, the twenty control tokens every such file of versions up to v7 used; the ids left over are
filled with "<SPECIAL_{id}>". The ranked tokens follow, each at its rank plus the number of special
tokens, as many as the vocabulary size leaves room for. Text is encoded by the rank rule
(merge_rule "ranks"), which a constant shift of the ids does not change.
"""

import base64
import json
import os
from typing import Any

from vellumkit._contents import ModelContents

_Path = str | os.PathLike[str]

# The special tokens of files without a "special_tokens" list, at ids 0 to 19.
_LEGACY_SPECIAL_TOKENS = (
    "<unk>", "<s>", "</s>", "[INST]", "[/INST]", "[AVAILABLE_TOOLS]", "[/AVAILABLE_TOOLS]", "[TOOL_RESULTS]",
    "[/TOOL_RESULTS]", "[TOOL_CALLS]", "[IMG]", "<pad>", "[IMG_BREAK]", "[IMG_END]", "[PREFIX]", "[MIDDLE]",
    "[SUFFIX]", "[SYSTEM_PROMPT]", "[/SYSTEM_PROMPT]", "[TOOL_CONTENT]",
)
_LEGACY_VERSIONS = ("v1", "v2", "v3", "v7")


def _refuse(path: _Path, what: str) -> ValueError:
    return ValueError(f"{os.fspath(path)} is not a Tekken tokenizer file that can be read: {what}")


def _special_tokens(path: _Path, data: dict[str, Any], count: int) -> dict[int, str]:
    listed = data.get("special_tokens")
    if listed is None:
        version = data["config"].get("version")
        if version not in _LEGACY_VERSIONS:
            raise _refuse(path, f"version {version!r} lists no special tokens")
        specials = dict(enumerate(_LEGACY_SPECIAL_TOKENS))
    else:
        specials = {int(item["rank"]): str(item["token_str"]) for item in listed}
        if len(specials) != len(listed) or len(set(specials.values())) != len(listed):
            raise _refuse(path, "two special tokens share a rank or a text")
    if any(not 0 <= token_id < count for token_id in specials):
        raise _refuse(path, f"a special token's rank is outside the {count} special ids")
    for token_id in range(count):
        specials.setdefault(token_id, f"<SPECIAL_{token_id}>")
    return specials


def read_tekken(path: _Path) -> ModelContents:
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    try:
        config = data["config"]
        pattern = str(config["pattern"])
        special_count = int(config["default_num_special_tokens"])
        ranked_count = int(config["default_vocab_size"]) - special_count
        entries = data["vocab"]
    except (KeyError, TypeError) as missing:
        raise _refuse(path, f"it has no {missing}") from None
    if not 0 <= ranked_count <= len(entries):
        raise _refuse(path, f"the vocabulary size leaves {ranked_count} ranked tokens of the {len(entries)} it lists")
    specials = _special_tokens(path, data, special_count)
    vocab = {token_id: token.encode("utf-8") for token_id, token in sorted(specials.items())}
    for index, entry in enumerate(entries[:ranked_count]):
        if entry["rank"] != index:
            raise _refuse(path, f"entry {index} has rank {entry['rank']}")
        vocab[special_count + index] = base64.b64decode(entry["token_bytes"])
    return ModelContents(unit="byte", vocab=vocab, merges=(), special_tokens=tuple(specials[i] for i in sorted(specials)),
                         pat_str=pattern, merge_rule="ranks")
