"""What the normalizer and pre-tokenizer of an HF `tokenizer.json` come to in our terms.

Byte-level files (GPT-2, Llama-3, Qwen2, DeepSeek style) split with Split and Digits steps in a
row, ended by ByteLevel with or without its own pattern and with or without its prefix space,
after an NFC or NFKC normalizer or none. SentencePiece-style files write a space as a marker
("\u2581") and put one before the text: either with the normalizers Prepend and Replace (every
stretch between added tokens gets the marker) or with the Metaspace pre-tokenizer (the first
stretch or every one, unless it starts with a space already), and split at the markers or not at
all. Anything else that would make other ids is refused with a message naming it.
"""

import re
from typing import Any, NamedTuple, cast

from vellumkit._contents import DEFAULT_PATTERN
from vellumkit.types import Normalization, PrefixScope

# HF's regular-expression engine reads a "+" after a bounded repeat as a second repeat, not as
# possessive, so files spell X{m,n}+ as the atomic group (?>X{m,n}), which means the same in both
# engines; reading turns it back.
_ATOM = r"\\[pP]\{[^}]*\}|\\.|\[(?:\\.|[^\]\\])*\]|[^\\\[\](){}|]"
_REPEAT = r"\{\d+(?:,\d*)?\}"
_POSSESSIVE_REPEAT = re.compile(f"({_ATOM})({_REPEAT})\\+")
_ATOMIC_REPEAT = re.compile(f"\\(\\?>({_ATOM})({_REPEAT})\\)")

#: One piece per stretch of text (SentencePiece splits nothing before merging).
WHOLE_TEXT = r"(?s).+"
# Metaspace's split at each marker, the marker kept with the text after it, once markers are
# read as spaces.
AT_SPACES = r"[^ ]+| [^ ]*"


def pattern_for_file(pattern: str) -> str:
    return _POSSESSIVE_REPEAT.sub(r"(?>\1\2)", pattern)


def _pattern_from_file(pattern: str) -> str:
    return _ATOMIC_REPEAT.sub(r"\1\2+", pattern)


def refuse(what: str) -> ValueError:
    return ValueError(f"this tokenizer.json cannot be read: {what}")


class TextSteps(NamedTuple):
    """How a tokenizer.json's text is changed and split, as ModelContents' fields."""

    byte_level: bool
    pat_str: str | None
    isolating_patterns: tuple[str, ...] = ()
    keep_unmatched: bool = False
    normalization: Normalization | None = None
    space_marker: str | None = None
    text_prefix: str = ""
    prefix_scope: PrefixScope = "text"
    prefix_if_absent: bool = False


class _Normalizer(NamedTuple):
    forms: list[str]
    prepend: str | None
    space_marker: str | None


def _flattened(step: dict[str, Any] | None, items: str) -> list[dict[str, Any]]:
    if step is None:
        return []
    if step.get("type") == "Sequence":
        return [item for inner in step.get(items, []) for item in _flattened(inner, items)]
    return [step]


def _normalizer(normalizer: dict[str, Any] | None) -> _Normalizer:
    forms: list[str] = []
    prepend = marker = None
    for step in _flattened(normalizer, "normalizers"):
        kind = step.get("type")
        if kind in ("NFC", "NFKC"):
            forms.append(kind)
        elif kind == "Prepend" and prepend is None and step.get("prepend"):
            prepend = str(step["prepend"])
        elif kind == "Replace" and marker is None and step.get("pattern") == {"String": " "} \
                and len(str(step.get("content", ""))) == 1:
            marker = str(step["content"])
        elif kind in ("Prepend", "Replace"):
            raise refuse(f"a {kind} normalizer other than one marker before the text and spaces written as one "
                         "marker has no counterpart here")
        else:
            raise refuse(f"the {kind} normalizer has no counterpart here")
    if forms and (prepend is not None or marker is not None):
        raise refuse("a Unicode normal form together with Prepend or Replace has no counterpart here")
    return _Normalizer(forms, prepend, marker)


def _normalization(forms: list[str]) -> Normalization | None:
    # NFKC text is NFC text, and NFKC of NFC text is NFKC: forms in a row come to the strongest.
    return cast(Normalization, "NFKC" if "NFKC" in forms else forms[0]) if forms else None


# What ByteLevel with use_regex splits by: the GPT-2 pattern, which is our default one.
_BYTE_LEVEL_SPLIT = {"type": "Split", "pattern": {"Regex": DEFAULT_PATTERN}, "behavior": "Isolated", "invert": False}


def _split_step(step: dict[str, Any]) -> tuple[str, bool]:
    """The pattern of a splitting step, and whether it keeps the text between its matches."""
    if step.get("type") == "Digits":
        return (r"\p{N}" if step.get("individual_digits") else r"\p{N}+"), True
    pattern = step.get("pattern", {})
    if "Regex" not in pattern:
        raise refuse("a Split pre-tokenizer with a String pattern has no counterpart here (only Regex)")
    # "Isolated" keeps each match and each stretch between matches as pieces; "Removed" with
    # "invert" keeps the matches only, as a tiktoken-style word pattern does.
    behaviour = (step.get("behavior"), bool(step.get("invert")))
    if behaviour not in (("Removed", True), ("Isolated", False)):
        raise refuse(f"Split behaviour {step.get('behavior')!r} (invert={behaviour[1]}) has no counterpart here")
    return _pattern_from_file(str(pattern["Regex"])), behaviour == ("Isolated", False)


def _metaspace(step: dict[str, Any], normalizer: _Normalizer) -> TextSteps:
    marker = str(step.get("replacement", "\u2581"))
    if len(marker) != 1 or normalizer.prepend is not None or normalizer.space_marker not in (None, marker):
        raise refuse("Metaspace needs one replacement character and no Prepend normalizer")
    # Files written before prepend_scheme existed say add_prefix_space, which meant "always".
    scheme = step.get("prepend_scheme", "always" if step.get("add_prefix_space", True) else "never")
    if scheme not in ("always", "first", "never"):
        raise refuse(f"Metaspace prepend_scheme {scheme!r} has no counterpart here")
    return TextSteps(byte_level=False, pat_str=AT_SPACES if step.get("split", True) else WHOLE_TEXT,
                     space_marker=marker, text_prefix="" if scheme == "never" else " ",
                     prefix_scope="every_segment" if scheme == "always" else "first_segment", prefix_if_absent=True)


def _splits(steps: list[dict[str, Any]], normalizer: _Normalizer) -> TextSteps:
    """Splits in a row, optionally ended by ByteLevel (whose own pattern, with use_regex, is one
    more isolating split), as isolating patterns followed by a word pattern."""
    byte_level = bool(steps) and steps[-1].get("type") == "ByteLevel"
    prefix_space = byte_level and bool(steps[-1].get("add_prefix_space"))
    if prefix_space and len(steps) > 1:
        raise refuse("ByteLevel with add_prefix_space after other pre-tokenizers puts a space before each of their "
                     "pieces, which has no counterpart here")
    if byte_level:
        steps = steps[:-1] + ([_BYTE_LEVEL_SPLIT] if steps[-1].get("use_regex", True) else [])
    for item in steps:
        if item.get("type") not in ("Split", "Digits"):
            raise refuse(f"the {item.get('type')} pre-tokenizer has no counterpart here"
                         if item.get("type") not in ("ByteLevel", "Metaspace") else
                         f"{item.get('type')} together with other pre-tokenizers")
    if not steps and byte_level:
        raise refuse("a pre-tokenizer that splits text into words is needed (a Split, Digits or ByteLevel)")
    if byte_level and (normalizer.prepend is not None or normalizer.space_marker is not None):
        raise refuse("Prepend or Replace normalizers before ByteLevel have no counterpart here")
    prefix = {"text_prefix": " ", "prefix_scope": "every_segment", "prefix_if_absent": True} if prefix_space else {
        "text_prefix": "" if normalizer.prepend is None else normalizer.prepend.replace(normalizer.space_marker or " ", " "),
        "prefix_scope": "every_segment"}
    common = {"normalization": _normalization(normalizer.forms), "space_marker": normalizer.space_marker, **prefix}
    if not steps:
        # SentencePiece style: the whole stretch is one piece.
        return TextSteps(byte_level=False, pat_str=WHOLE_TEXT, **common)  # type: ignore[arg-type]
    splits = [_split_step(item) for item in steps]
    if not all(keeps for _, keeps in splits[:-1]):
        raise refuse("a Split that drops the text between its matches, followed by further pre-tokenizers")
    if steps == [_BYTE_LEVEL_SPLIT]:
        # GPT-2's pattern is the default, and it matches all text.
        return TextSteps(byte_level=byte_level, pat_str=None, **common)  # type: ignore[arg-type]
    pattern, keep_unmatched = splits[-1]
    return TextSteps(byte_level=byte_level, pat_str=pattern, isolating_patterns=tuple(i for i, _ in splits[:-1]),
                     keep_unmatched=keep_unmatched, **common)  # type: ignore[arg-type]


def text_steps(normalizer: dict[str, Any] | None, pre_tokenizer: dict[str, Any] | None) -> TextSteps:
    """The steps of a file's normalizer and pre-tokenizer; ValueError naming what has no
    counterpart here."""
    normal = _normalizer(normalizer)
    steps = _flattened(pre_tokenizer, "pretokenizers")
    if len(steps) == 1 and steps[0].get("type") == "Metaspace":
        if normal.forms:
            raise refuse("a Unicode normal form together with Metaspace has no counterpart here")
        return _metaspace(steps[0], normal)
    return _splits(steps, normal)
