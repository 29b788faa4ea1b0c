"""HF `tokenizer.json` files of BPE models, written and read.

A byte model is written as byte-level BPE: its isolating patterns as Splits that keep both the
matches and the text between them, our word pattern as a Split that keeps only its matches (text
outside every match is dropped, as our pre-tokenizer drops it) or, with keep_unmatched, both,
then the byte-level mapping without its own pattern. A character model is written as BPE over
characters with byte fallback: a character without a token becomes its bytes, the tokens
"<0xNN>", exactly as our character encoder falls back to the raw-byte tokens. Special tokens are
added tokens, split out before the pattern runs. `ignore_merges` is written as the merge rule
needs it: a model that takes a piece that is a token as that token says so.

Reading takes what real byte-level BPE files carry (GPT-2, Llama-3, Qwen2 and DeepSeek style:
Split and Digits pre-tokenizers in a row, ByteLevel with or without its own pattern, an NFC or
NFKC normalizer, alone or in a Sequence) exactly, and refuses with a message naming the feature
whatever would make other ids: any other normalizer, a prefix space, added tokens that strip
their neighbours, dropout, subword affixes. A post-processor is not applied: encoding never adds
tokens the text does not hold.
"""

import json
import os
import re
from collections.abc import Callable
from typing import Any, NamedTuple, cast

from vellumkit import _engine
from vellumkit._contents import DEFAULT_PATTERN, Merge, ModelContents, merges_of
from vellumkit._io.saving import write_file
from vellumkit.types import Normalization

_Path = str | os.PathLike[str]


# One atom of a pattern (a property, an escape, a class, or a plain character) with a bounded
# repeat. HF's regular-expression engine reads a "+" after a bounded repeat as a second repeat,
# not as possessive, so files spell X{m,n}+ as the atomic group (?>X{m,n}), which means the same
# in both engines; reading turns it back.
_ATOM = r"\\[pP]\{[^}]*\}|\\.|\[(?:\\.|[^\]\\])*\]|[^\\\[\](){}|]"
_REPEAT = r"\{\d+(?:,\d*)?\}"
_POSSESSIVE_REPEAT = re.compile(f"({_ATOM})({_REPEAT})\\+")
_ATOMIC_REPEAT = re.compile(f"\\(\\?>({_ATOM})({_REPEAT})\\)")


def _pattern_for_file(pattern: str) -> str:
    return _POSSESSIVE_REPEAT.sub(r"(?>\1\2)", pattern)


def _pattern_from_file(pattern: str) -> str:
    return _ATOMIC_REPEAT.sub(r"\1\2+", pattern)


def _byte_fallback_text(token: bytes) -> str:
    if len(token) == 1 and token[0] >= 0x80:
        return f"<0x{token[0]:02X}>"
    try:
        return token.decode("utf-8")
    except UnicodeDecodeError:
        raise ValueError(
            f"token {token!r} is a fragment of several bytes that are not UTF-8; tokenizer.json can hold single "
            "bytes only (as <0xNN>), so a model whose merges join byte fragments cannot be written"
        ) from None


def _fallback_bytes(text: str) -> bytes:
    if len(text) == 6 and text.startswith("<0x") and text.endswith(">"):
        return bytes([int(text[3:5], 16)])
    return text.encode("utf-8")


def _texts_of(unit: str) -> Callable[[list[bytes]], list[str]]:
    if unit == "byte":
        return _engine.byte_level_texts
    return lambda tokens: [_byte_fallback_text(token) for token in tokens]


def _added_token(token: str, token_id: int) -> dict[str, Any]:
    return {"id": token_id, "content": token, "single_word": False, "lstrip": False, "rstrip": False,
            "normalized": False, "special": True}


def _split(pattern: str, keep_unmatched: bool = True) -> dict[str, Any]:
    if keep_unmatched:
        return {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Isolated", "invert": False}
    return {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Removed", "invert": True}


def _splits(contents: ModelContents) -> list[dict[str, Any]]:
    """The Split steps of our pre-tokenizer: the isolating patterns, then the word pattern."""
    return [*(_split(_pattern_for_file(pattern)) for pattern in contents.isolating_patterns),
            _split(_pattern_for_file(contents.pat_str or DEFAULT_PATTERN), contents.keep_unmatched)]


def tokenizer_json(contents: ModelContents, merges: tuple[Merge, ...]) -> dict[str, Any]:
    if contents.space_marker is not None or contents.text_prefix:
        raise ValueError("a tokenizer with a space marker or a text prefix (read from a SentencePiece model) cannot be "
                         "written as tokenizer.json yet; save it as a folder (Tokenizer.save)")
    if contents.unicode_bigrams is not None:
        raise ValueError("tokenizer.json cannot cut words at Unicode bigrams; this model's unicode_bigrams cannot be written")
    splits = _splits(contents)
    if contents.unit == "byte":
        pre_tokenizer: dict[str, Any] = {"type": "Sequence", "pretokenizers": [
            *splits, {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}]}
        decoder: dict[str, Any] = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}
    else:
        if any(len(token) == 1 and token[0] >= 0x80 for merge in merges for token in merge[:2]):
            raise ValueError("a merge joins raw bytes, which byte fallback in tokenizer.json cannot express")
        pre_tokenizer = splits[0] if len(splits) == 1 else {"type": "Sequence", "pretokenizers": splits}
        decoder = {"type": "Sequence", "decoders": [{"type": "ByteFallback"}, {"type": "Fuse"}]}
    texts_of = _texts_of(contents.unit)
    ids = list(contents.vocab)
    texts = texts_of(list(contents.vocab.values()))
    specials = {token.encode("utf-8"): token for token in contents.special_tokens}
    vocab: dict[str, int] = {}
    for token_id, text in zip(ids, texts):
        text = specials.get(contents.vocab[token_id], text)
        if text in vocab:
            raise ValueError(f"two tokens would both be written as {text!r}")
        vocab[text] = token_id
    lefts = texts_of([merge[0] for merge in merges])
    rights = texts_of([merge[1] for merge in merges])
    return {
        "version": "1.0", "truncation": None, "padding": None,
        "added_tokens": [_added_token(token, vocab[token]) for token in contents.special_tokens],
        "normalizer": None if contents.normalization is None else {"type": contents.normalization},
        "pre_tokenizer": pre_tokenizer, "post_processor": None, "decoder": decoder,
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": contents.unit == "unicode",
                  "ignore_merges": contents.merge_rule != "merges", "vocab": vocab,
                  "merges": [[left, right] for left, right in zip(lefts, rights)]},
    }


def write_tokenizer_json(contents: ModelContents, merges: tuple[Merge, ...], path: _Path) -> None:
    write_file(path, json.dumps(tokenizer_json(contents, merges), ensure_ascii=False, indent=2).encode())


def _refuse(what: str) -> ValueError:
    return ValueError(f"this tokenizer.json cannot be read: {what}")


class _PreTokenizer(NamedTuple):
    byte_level: bool
    pat_str: str | None
    isolating_patterns: tuple[str, ...]
    keep_unmatched: bool


# What ByteLevel with use_regex splits by: the GPT-2 pattern, which is our default one.
_BYTE_LEVEL_SPLIT = {"type": "Split", "pattern": {"Regex": DEFAULT_PATTERN}, "behavior": "Isolated", "invert": False}


def _split_step(step: dict[str, Any]) -> tuple[str, bool]:
    """The pattern of a splitting step, and whether it keeps the text between its matches."""
    if step.get("type") == "Digits":
        return (r"\p{N}" if step.get("individual_digits") else r"\p{N}+"), True
    pattern = step.get("pattern", {})
    if "Regex" not in pattern:
        raise _refuse("a Split pre-tokenizer with a String pattern has no counterpart here (only Regex)")
    # "Isolated" keeps each match and each stretch between matches as pieces; "Removed" with
    # "invert" keeps the matches only, as a tiktoken-style word pattern does.
    behaviour = (step.get("behavior"), bool(step.get("invert")))
    if behaviour not in (("Removed", True), ("Isolated", False)):
        raise _refuse(f"Split behaviour {step.get('behavior')!r} (invert={behaviour[1]}) has no counterpart here")
    return _pattern_from_file(str(pattern["Regex"])), behaviour == ("Isolated", False)


def _flattened(step: dict[str, Any] | None) -> list[dict[str, Any]]:
    if step is None:
        return []
    if step.get("type") == "Sequence":
        return [item for inner in step.get("pretokenizers", []) for item in _flattened(inner)]
    return [step]


def _pre_tokenizer(step: dict[str, Any] | None) -> _PreTokenizer:
    """Splits in a row, optionally ended by ByteLevel (whose own pattern, with use_regex, is one
    more isolating split), as isolating patterns followed by a word pattern."""
    steps = _flattened(step)
    byte_level = bool(steps) and steps[-1].get("type") == "ByteLevel"
    if byte_level:
        if steps[-1].get("add_prefix_space"):
            raise _refuse("ByteLevel with add_prefix_space puts a space before every text")
        steps = steps[:-1] + ([_BYTE_LEVEL_SPLIT] if steps[-1].get("use_regex", True) else [])
    for item in steps:
        if item.get("type") not in ("Split", "Digits"):
            raise _refuse(f"the {item.get('type')} pre-tokenizer has no counterpart here"
                          if item.get("type") != "ByteLevel" else "ByteLevel before other pre-tokenizers")
    if not steps:
        raise _refuse("a pre-tokenizer that splits text into words is needed (a Split, Digits or ByteLevel)")
    splits = [_split_step(item) for item in steps]
    if not all(keeps for _, keeps in splits[:-1]):
        raise _refuse("a Split that drops the text between its matches, followed by further pre-tokenizers")
    if steps == [_BYTE_LEVEL_SPLIT]:
        return _PreTokenizer(byte_level, None, (), False)  # GPT-2's pattern is the default, and it matches all text
    pattern, keep_unmatched = splits[-1]
    return _PreTokenizer(byte_level, pattern, tuple(isolating for isolating, _ in splits[:-1]), keep_unmatched)


def _check_model(model: dict[str, Any]) -> None:
    if model.get("type") != "BPE":
        raise _refuse(f"the model is {model.get('type')!r}, not BPE")
    if model.get("continuing_subword_prefix") or model.get("end_of_word_suffix"):
        raise _refuse("subword prefixes and suffixes have no counterpart here")
    if model.get("dropout"):
        raise _refuse("BPE dropout makes encoding random")


def _check_added(item: dict[str, Any]) -> None:
    for feature in ("lstrip", "rstrip", "single_word"):
        if item.get(feature):
            raise _refuse(f"added token {item.get('content')!r} has {feature}, which has no counterpart here")


def _normal_forms(normalizer: dict[str, Any] | None) -> list[str]:
    """The Unicode normal forms a normalizer applies, in order; ValueError for any other change."""
    if normalizer is None:
        return []
    if normalizer.get("type") == "Sequence":
        return [form for inner in normalizer.get("normalizers", []) for form in _normal_forms(inner)]
    if normalizer.get("type") in ("NFC", "NFKC"):
        return [normalizer["type"]]
    raise _refuse(f"the {normalizer.get('type')} normalizer has no counterpart here")


def _normalization(normalizer: dict[str, Any] | None) -> Normalization | None:
    forms = _normal_forms(normalizer)
    # NFKC text is NFC text, and NFKC of NFC text is NFKC: forms in a row come to the strongest.
    return cast(Normalization, "NFKC" if "NFKC" in forms else forms[0]) if forms else None


def read_tokenizer_json(path: _Path) -> ModelContents:
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    model = data.get("model", {})
    _check_model(model)
    normalization = _normalization(data.get("normalizer"))
    pre_tokenizer = _pre_tokenizer(data.get("pre_tokenizer"))
    byte_level = pre_tokenizer.byte_level
    if not byte_level and not model.get("byte_fallback"):
        raise _refuse("a BPE model over characters needs byte_fallback, so that every text can be encoded")
    added_items = data.get("added_tokens", [])
    for item in added_items:
        _check_added(item)
    # Added tokens are matched by their content before anything else, whatever the model's
    # vocabulary writes at their ids.
    added = {int(item["id"]): str(item["content"]) for item in added_items}
    ordinary = [(text, token_id) for text, token_id in model["vocab"].items() if token_id not in added]
    pairs = [merge.split(" ", 1) if isinstance(merge, str) else merge for merge in model["merges"]]
    if byte_level:
        tokens = _engine.byte_level_tokens([text for text, _ in ordinary])
        lefts = _engine.byte_level_tokens([left for left, _ in pairs])
        rights = _engine.byte_level_tokens([right for _, right in pairs])
    else:
        tokens = [_fallback_bytes(text) for text, _ in ordinary]
        lefts = [_fallback_bytes(left) for left, _ in pairs]
        rights = [_fallback_bytes(right) for _, right in pairs]
    vocab = dict(zip((token_id for _, token_id in ordinary), tokens))
    vocab.update((token_id, content.encode("utf-8")) for token_id, content in added.items())
    special_tokens = tuple(added[token_id] for token_id in sorted(added))
    return ModelContents(unit="byte" if byte_level else "unicode", vocab=dict(sorted(vocab.items())),
                         merges=merges_of(lefts, rights), special_tokens=special_tokens, pat_str=pre_tokenizer.pat_str,
                         isolating_patterns=pre_tokenizer.isolating_patterns, keep_unmatched=pre_tokenizer.keep_unmatched,
                         normalization=normalization,
                         merge_rule="whole_tokens" if model.get("ignore_merges") else "merges")
