"""vellumkit: a fast BPE tokenizer toolkit with a C++ core."""

from vellumkit import _native  # noqa: F401  (first: it makes the module _engine that others import)
from vellumkit._batch import EncodedBatch
from vellumkit._contents import Merge, ModelContents
from vellumkit._decode_stream import DecodeStream
from vellumkit._errors import FileError, InvariantViolation
from vellumkit._lib import (
    BigramCounter,
    BpeEncoderBase,
    BpeModelBase,
    BpeTrainer_Character_CharIdx,
    BpeTrainer_u8_Idx,
    BpeTrainerBase,
    PreTokenizer,
    UnicodeBigramSelection,
    Vocabulary,
    WordCounter,
)
from vellumkit._training import FewerTokens
from vellumkit._version import __version__
from vellumkit.tokenizer import Tokenizer


__all__ = [
    "BigramCounter",
    "BpeEncoderBase",
    "BpeModelBase",
    "BpeTrainer_Character_CharIdx",
    "BpeTrainer_u8_Idx",
    "BpeTrainerBase",
    "DecodeStream",
    "EncodedBatch",
    "FewerTokens",
    "FileError",
    "InvariantViolation",
    "Merge",
    "ModelContents",
    "PreTokenizer",
    "Tokenizer",
    "UnicodeBigramSelection",
    "Vocabulary",
    "WordCounter",
]
