"""SentencePiece model files (`tokenizer.model`) of BPE models with byte fallback, read with the
protobuf schema that the `sentencepiece` package ships (the "sentencepiece" extra).

SentencePiece writes a space as "\u2581" and puts one before every text (its dummy prefix); it
then joins the adjacent pair of symbols that forms the piece of highest score, again and again,
over the whole text; a character that is no piece becomes its UTF-8 bytes, the pieces
"<0xNN>". Read here, a piece's text holds real spaces, "\u2581" in a text is read as a space
(SentencePiece makes both one), the dummy prefix is the tokenizer's text prefix, and the merge
list is every split of each normal piece into two pieces, by falling score: joining merges in
that order gives SentencePiece's pieces, since a piece outscores every piece made from it.
Control, unknown and user-defined pieces are special tokens; unused pieces, and byte pieces of
ASCII characters that are pieces themselves (which no text can produce), are left out.
"""

import os
from typing import Any

from vellumkit._contents import ModelContents, merges_of

_Path = str | os.PathLike[str]
_MARKER = "\u2581"
# The piece types of the model's schema.
_NORMAL, _UNKNOWN, _CONTROL, _USER_DEFINED, _UNUSED, _BYTE = 1, 2, 3, 4, 5, 6
_BPE = 2


def _refuse(path: _Path, what: str) -> ValueError:
    return ValueError(f"{os.fspath(path)} cannot be read: {what}")


def _model_proto(path: _Path) -> Any:
    # Generated protobuf code, without type stubs.
    try:
        from google.protobuf.message import DecodeError  # type: ignore[import-untyped]
        from sentencepiece import sentencepiece_model_pb2
    except ImportError:
        raise ImportError("reading a SentencePiece model needs the sentencepiece and protobuf packages: "
                          "pip install 'vellumkit[sentencepiece]'") from None
    with open(path, "rb") as file:
        data = file.read()
    proto = sentencepiece_model_pb2.ModelProto()  # type: ignore[attr-defined]
    try:
        proto.ParseFromString(data)
    except DecodeError:
        raise _refuse(path, "it is not a SentencePiece model") from None
    return proto


def _check_specs(path: _Path, proto: Any) -> None:
    trainer, normalizer = proto.trainer_spec, proto.normalizer_spec
    if trainer.model_type != _BPE:
        raise _refuse(path, f"its model type is {type(trainer).ModelType.Name(trainer.model_type)}, not BPE")
    if not trainer.byte_fallback:
        raise _refuse(path, "a model without byte fallback encodes unknown characters as <unk>, which has no "
                            "counterpart here")
    if normalizer.name not in ("identity", "") or normalizer.precompiled_charsmap:
        raise _refuse(path, f"the {normalizer.name!r} normalization rules have no counterpart here (only identity)")
    if normalizer.remove_extra_whitespaces:
        raise _refuse(path, "remove_extra_whitespaces has no counterpart here")
    if trainer.treat_whitespace_as_suffix:
        raise _refuse(path, "treat_whitespace_as_suffix has no counterpart here")


def read_model(path: _Path) -> ModelContents:
    proto = _model_proto(path)
    _check_specs(path, proto)
    escaped = proto.normalizer_spec.escape_whitespaces
    normal: dict[str, tuple[float, int]] = {}
    vocab: dict[int, bytes] = {}
    specials: list[str] = []
    for piece_id, piece in enumerate(proto.pieces):
        if piece.type == _NORMAL:
            text = piece.piece.replace(_MARKER, " ") if escaped else piece.piece
            normal[text] = (piece.score, piece_id)
            vocab[piece_id] = text.encode("utf-8")
        elif piece.type in (_UNKNOWN, _CONTROL, _USER_DEFINED):
            specials.append(piece.piece)
            vocab[piece_id] = piece.piece.encode("utf-8")
    for piece_id, piece in enumerate(proto.pieces):
        if piece.type == _BYTE:
            byte = int(piece.piece[3:5], 16)
            if byte >= 0x80 or chr(byte) not in normal:
                vocab[piece_id] = bytes([byte])
    lefts, rights = [], []
    for text, _ in sorted(normal.items(), key=lambda item: (-item[1][0], item[1][1])):
        splits = [(text[:cut], text[cut:]) for cut in range(1, len(text)) if text[:cut] in normal and text[cut:] in normal]
        for left, right in sorted(splits, key=lambda pair: (normal[pair[0]][1], normal[pair[1]][1])):
            lefts.append(left.encode("utf-8"))
            rights.append(right.encode("utf-8"))
    return ModelContents(unit="unicode", vocab=dict(sorted(vocab.items())), merges=merges_of(lefts, rights),
                         special_tokens=tuple(specials), pat_str=r"(?s).+",
                         space_marker=_MARKER if escaped else None,
                         text_prefix=" " if proto.normalizer_spec.add_dummy_prefix else "")
