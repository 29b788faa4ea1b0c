"""vellumkit: a fast BPE tokenizer toolkit with a C++ core."""

from vellumkit import _native  # noqa: F401  (first: it makes the module _engine that others import)
from vellumkit._batch import EncodedBatch
from vellumkit._contents import Merge, ModelContents
from vellumkit._engine import DecodeStream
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


def patch_transformers() -> None:
    """Makes transformers' fast tokenizers, those made before and after, encode through vellumkit
    wherever it gives their results; see `vellumkit.transformers`. Calling it again changes
    nothing."""
    from vellumkit import transformers

    transformers.patch_transformers()


def unpatch_transformers() -> None:
    """Gives transformers' fast tokenizers, those already made included, their own encoding back."""
    from vellumkit import transformers

    transformers.unpatch_transformers()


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
    "patch_transformers",
    "unpatch_transformers",
]
