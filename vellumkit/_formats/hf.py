"""HF `tokenizer.json` files of BPE models, written and read.

A byte model is written as byte-level BPE: its isolating patterns as Splits that keep both the
matches and the text between them, our word pattern as a Split that keeps only its matches (text
outside every match is dropped, as our pre-tokenizer drops it) or, with keep_unmatched, both,
then the byte-level mapping without its own pattern. A character model is written as BPE over
characters with byte fallback: a character without a token becomes its bytes, the tokens
"<0xNN>", exactly as our character encoder falls back to the raw-byte tokens; one that reads a
marker as a space is written in the SentencePiece style its prefix calls for (Metaspace, or
Prepend and Replace normalizers), with the marker in its token texts. Special tokens are
added tokens, split out before the pattern runs. `ignore_merges` is written as the merge rule
needs it: a model that takes a piece that is a token as that token says so.

Reading takes what real BPE files carry exactly: byte-level ones (GPT-2, Llama-3, Qwen2 and
DeepSeek style) and SentencePiece-style ones over characters with byte fallback (Llama-2,
Mistral, Gemma style); hf_pipeline says which normalizers and pre-tokenizers. It refuses with a
message naming the feature whatever would make other ids: other normalizers, byte fallback
without every byte, dropout, subword affixes. Added tokens keep their lstrip, rstrip and
single_word flags as the model's edge tokens. A
post-processor is not applied: encoding never adds tokens the text does not hold.
"""

import json
import os
from collections.abc import Callable
from typing import Any

from vellumkit import _engine
from vellumkit._contents import DEFAULT_PATTERN, Merge, ModelContents, merges_of
from vellumkit._formats.hf_pipeline import AT_SPACES, WHOLE_TEXT, TextSteps, pattern_for_file, refuse, text_steps
from vellumkit._io.saving import write_file

_Path = str | os.PathLike[str]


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


def _texts_of(unit: str, marker: str | None = None) -> Callable[[list[bytes]], list[str]]:
    if unit == "byte":
        return _engine.byte_level_texts
    if marker is not None:
        return lambda tokens: [_byte_fallback_text(token).replace(" ", marker) for token in tokens]
    return lambda tokens: [_byte_fallback_text(token) for token in tokens]


def _added_token(token: str, token_id: int, contents: ModelContents) -> dict[str, Any]:
    return {"id": token_id, "content": token, "single_word": token in contents.single_word_tokens,
            "lstrip": token in contents.lstrip_tokens, "rstrip": token in contents.rstrip_tokens,
            "normalized": False, "special": True}


def _split(pattern: str, keep_unmatched: bool = True) -> dict[str, Any]:
    if keep_unmatched:
        return {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Isolated", "invert": False}
    return {"type": "Split", "pattern": {"Regex": pattern}, "behavior": "Removed", "invert": True}


def _splits(contents: ModelContents) -> list[dict[str, Any]]:
    """The Split steps of our pre-tokenizer: the isolating patterns, then the word pattern."""
    return [*(_split(pattern_for_file(pattern)) for pattern in contents.isolating_patterns),
            _split(pattern_for_file(contents.pat_str or DEFAULT_PATTERN), contents.keep_unmatched)]


def _marker_steps(contents: ModelContents, marker: str) -> tuple[dict[str, Any] | None, dict[str, Any] | None]:
    """The normalizer and pre-tokenizer of a model over characters that reads `marker` as a
    space, in the form HF reads as this model encodes; ValueError for what no form holds."""
    split = {WHOLE_TEXT: False, AT_SPACES: True}.get(contents.pat_str or "")
    plain = contents.unit == "unicode" and not (contents.normalization or contents.isolating_patterns
                                                or contents.keep_unmatched)
    if not plain or split is None or contents.text_prefix not in ("", " "):
        raise ValueError("tokenizer.json holds a space marker only for a model over characters that splits nothing or "
                         "splits at spaces, with a space as its prefix or none")
    replace = {"type": "Replace", "pattern": {"String": " "}, "content": marker}
    metaspace = {"type": "Metaspace", "replacement": marker, "prepend_scheme": "never", "split": split}
    if not contents.text_prefix:
        return (replace, None) if not split else (None, metaspace)
    if contents.prefix_if_absent and contents.prefix_scope != "text":
        return None, {**metaspace, "prepend_scheme": "always" if contents.prefix_scope == "every_segment" else "first"}
    if not contents.prefix_if_absent and contents.prefix_scope == "every_segment" and not split:
        return {"type": "Sequence", "normalizers": [{"type": "Prepend", "prepend": marker}, replace]}, None
    raise ValueError("this text prefix (a SentencePiece model's space before every text, even one that starts with a "
                     "space, and before a special token that starts it) has no counterpart in tokenizer.json; save it "
                     "as a folder (Tokenizer.save)")


def _prefix_space(contents: ModelContents) -> bool:
    """Whether the model is GPT-2's ByteLevel with add_prefix_space: a space before every stretch
    between special tokens that does not start with one, then the default pattern."""
    if not contents.text_prefix:
        return False
    if (contents.text_prefix, contents.prefix_scope, contents.prefix_if_absent) == (" ", "every_segment", True) \
            and contents.unit == "byte" and contents.pat_str is None and not contents.isolating_patterns \
            and contents.normalization is None:
        return True
    raise ValueError("this text prefix has no counterpart in tokenizer.json; save it as a folder (Tokenizer.save)")


def tokenizer_json(contents: ModelContents, merges: tuple[Merge, ...]) -> dict[str, Any]:
    if contents.unicode_bigrams is not None:
        raise ValueError("tokenizer.json cannot cut words at Unicode bigrams; this model's unicode_bigrams cannot be written")
    normalizer: dict[str, Any] | None = None if contents.normalization is None else {"type": contents.normalization}
    marker = contents.space_marker
    if marker is not None:
        normalizer, pre_tokenizer = _marker_steps(contents, marker)
        decoder: dict[str, Any] = {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": marker}, "content": " "}, {"type": "ByteFallback"}, {"type": "Fuse"},
            *([{"type": "Strip", "content": " ", "start": 1, "stop": 0}] if contents.text_prefix else [])]}
    elif _prefix_space(contents):
        pre_tokenizer = {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True}
        decoder = {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True}
    elif contents.unit == "byte":
        pre_tokenizer = {"type": "Sequence", "pretokenizers": [
            *_splits(contents), {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}]}
        decoder = {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": False}
    else:
        splits = _splits(contents)
        pre_tokenizer = splits[0] if len(splits) == 1 else {"type": "Sequence", "pretokenizers": splits}
        decoder = {"type": "Sequence", "decoders": [{"type": "ByteFallback"}, {"type": "Fuse"}]}
    if contents.unit == "unicode" and any(len(token) == 1 and token[0] >= 0x80 for merge in merges for token in merge[:2]):
        raise ValueError("a merge joins raw bytes, which byte fallback in tokenizer.json cannot express")
    texts_of = _texts_of(contents.unit, marker)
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
        "added_tokens": [_added_token(token, vocab[token], contents) for token in contents.special_tokens],
        "normalizer": normalizer,
        "pre_tokenizer": pre_tokenizer, "post_processor": None, "decoder": decoder,
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": contents.unit == "unicode",
                  "ignore_merges": contents.merge_rule != "merges", "vocab": vocab,
                  "merges": [[left, right] for left, right in zip(lefts, rights)]},
    }


def write_tokenizer_json(contents: ModelContents, merges: tuple[Merge, ...], path: _Path) -> None:
    write_file(path, json.dumps(tokenizer_json(contents, merges), ensure_ascii=False, indent=2).encode())


def _check_model(model: dict[str, Any]) -> None:
    if model.get("type") != "BPE":
        raise refuse(f"the model is {model.get('type')!r}, not BPE")
    if model.get("continuing_subword_prefix") or model.get("end_of_word_suffix"):
        raise refuse("subword prefixes and suffixes have no counterpart here")
    if model.get("dropout"):
        raise refuse("BPE dropout makes encoding random")


def edge_tokens(items: list[dict[str, Any]]) -> tuple[tuple[str, ...], tuple[str, ...], tuple[str, ...]]:
    """Which of the added tokens `items` (tokenizer.json's `added_tokens`, tokenizer_config.json's
    `added_tokens_decoder` values) take in the white space before them, after them, and which
    count only as single words: ModelContents' lstrip_tokens, rstrip_tokens, single_word_tokens."""
    lstrip, rstrip, single_word = (tuple(str(item["content"]) for item in items if item.get(flag))
                                   for flag in ("lstrip", "rstrip", "single_word"))
    return lstrip, rstrip, single_word


def _check_added(item: dict[str, Any], steps: TextSteps) -> None:
    # A normalized added token is found in the normalized text: after the prefix that a Prepend
    # normalizer puts before every stretch (so no prefix follows it), and with spaces written as
    # markers.
    content = str(item.get("content", ""))
    prepends = steps.text_prefix and steps.prefix_scope == "every_segment" and not steps.prefix_if_absent
    if item.get("normalized") and (prepends or (steps.space_marker is not None and " " in content)):
        raise refuse(f"added token {content!r} is matched in normalized text after a Prepend or Replace normalizer, "
                     "which has no counterpart here")


def _check_byte_fallback(model: dict[str, Any], marker: str | None) -> None:
    """ValueError unless every character becomes tokens: a character without a token falls back
    to its bytes, so each byte needs its token "<0xNN>", or (an ASCII one) to be a token itself."""
    if not model.get("byte_fallback"):
        raise refuse("a BPE model over characters needs byte_fallback, so that every text can be encoded")
    vocab = model["vocab"]
    characters = [marker if marker is not None and byte == 0x20 else chr(byte) for byte in range(0x80)]
    missing = [byte for byte in range(256)
               if f"<0x{byte:02X}>" not in vocab and not (byte < 0x80 and characters[byte] in vocab)]
    if missing:
        raise refuse(f"byte_fallback without the token <0x{missing[0]:02X}> makes unknown tokens, which have no "
                     "counterpart here")


def _character_tokens(texts: list[str], marker: str | None) -> list[bytes | None]:
    """The bytes of a character model's token texts, the marker read as a space; None for the
    byte token of an ASCII character that is a token itself (no text makes it)."""
    if marker is not None:
        texts = [text.replace(marker, " ") for text in texts]
    known = set(texts)
    tokens = [_fallback_bytes(text) for text in texts]
    return [None if text.startswith("<0x") and len(token) == 1 and token[0] < 0x80 and chr(token[0]) in known
            else token for text, token in zip(texts, tokens)]


def read_tokenizer_json(path: _Path) -> ModelContents:
    with open(path, encoding="utf-8") as file:
        data = json.load(file)
    return read_tokenizer_data(data)


def read_tokenizer_data(data: dict[str, Any]) -> ModelContents:
    """The model of a tokenizer.json already parsed (`json.loads` of its text); what
    `read_tokenizer_json` reads and refuses, without a file. `data` is not changed."""
    model = data.get("model", {})
    _check_model(model)
    steps = text_steps(data.get("normalizer"), data.get("pre_tokenizer"))
    if not steps.byte_level:
        _check_byte_fallback(model, steps.space_marker)
    added_items = data.get("added_tokens", [])
    for item in added_items:
        _check_added(item, steps)
    # Added tokens are matched by their content before anything else, whatever the model's
    # vocabulary writes at their ids.
    added = {int(item["id"]): str(item["content"]) for item in added_items}
    ordinary = [(text, token_id) for text, token_id in model["vocab"].items() if token_id not in added]
    pairs = [merge.split(" ", 1) if isinstance(merge, str) else merge for merge in model["merges"]]
    if steps.byte_level:
        tokens: list[bytes | None] = list(_engine.byte_level_tokens([text for text, _ in ordinary]))
        lefts = _engine.byte_level_tokens([left for left, _ in pairs])
        rights = _engine.byte_level_tokens([right for _, right in pairs])
    else:
        tokens = _character_tokens([text for text, _ in ordinary], steps.space_marker)
        marker = steps.space_marker or " "
        lefts = [_fallback_bytes(left.replace(marker, " ")) for left, _ in pairs]
        rights = [_fallback_bytes(right.replace(marker, " ")) for _, right in pairs]
    vocab = {token_id: token for (_, token_id), token in zip(ordinary, tokens) if token is not None}
    vocab.update((token_id, content.encode("utf-8")) for token_id, content in added.items())
    special_tokens = tuple(added[token_id] for token_id in sorted(added))
    lstrip, rstrip, single_word = edge_tokens(added_items)
    return ModelContents(unit="byte" if steps.byte_level else "unicode", vocab=dict(sorted(vocab.items())),
                         merges=merges_of(lefts, rights), special_tokens=special_tokens, pat_str=steps.pat_str,
                         isolating_patterns=steps.isolating_patterns, keep_unmatched=steps.keep_unmatched,
                         normalization=steps.normalization, space_marker=steps.space_marker,
                         text_prefix=steps.text_prefix, prefix_scope=steps.prefix_scope,
                         prefix_if_absent=steps.prefix_if_absent,
                         merge_rule="whole_tokens" if model.get("ignore_merges") else "merges",
                         lstrip_tokens=lstrip, rstrip_tokens=rstrip, single_word_tokens=single_word)
