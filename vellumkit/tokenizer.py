"""`Tokenizer`: a trained BPE model with its encoding options, the object users keep.

It holds plain values (`ModelContents`) and builds its native engine from them, so it pickles by
those values, travels to worker processes under fork and spawn, and compares equal to its
copies. Encoding follows tiktoken's special-token rules; batches and files are encoded on all
cores by the engine.
"""

import dataclasses
import itertools
import math
import os
import pathlib
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from vellumkit import _extending, _offsets, _pruning, _training
from vellumkit._batch import EncodedBatch, thread_count
from vellumkit._contents import DEFAULT_PATTERN, Merge, ModelContents, check_unit, merges_of
from vellumkit._datasets import dataset
from vellumkit._datasets.encoder import DocumentEncoder
from vellumkit._engine import DecodeStream, Engine, SpecialRules, model_parts
from vellumkit._errors import file_errors, warn_caller
from vellumkit._formats import folder as folder_format
from vellumkit._formats import encodings, hf, pair, pretrained, sentencepiece, tekken, tiktoken
from vellumkit._lib import BpeModelBase, BpeTrainer_Character_CharIdx, BpeTrainer_u8_Idx, PreTokenizer
from vellumkit._special import Allowed, special_sets
from vellumkit.types import MixedBoundary, PairFormat, Unit

_Path = str | os.PathLike[str]
# encode_file reads each segment whole: segments of about 4 MiB keep that small on big files.
_FILE_SEGMENT_BYTES = 4 << 20
# A file is cut into at least this many segments per core, none smaller than _MIN_SEGMENT_BYTES,
# so that segments that encode slower than others (a stretch of Chinese in English text) do not
# leave a core idle at the end. o200k_base, 8 MB files on two cores, 2 segments -> 8: Japanese
# 120 -> 123 MB/s, Chinese 64 -> 84, code 197 -> 210, English 224 -> 216 (one run each); the four
# files encoded three times each, whole process 0.97 times as long (median of 7 pairs).
_SEGMENTS_PER_CORE = 4
_MIN_SEGMENT_BYTES = 256 << 10
# Texts of a corpus are counted this many at a time, each batch on all cores.
_USAGE_BATCH = 1024
Ids = Sequence[int] | npt.NDArray[np.uint32]


# Special tokens a repr lists by name; Llama-3 has 256.
_SPECIALS_SHOWN = 8


class Tokenizer:
    """A validated BPE model ready to encode and decode, from `train`, `from_model`,
    `from_files`, `load`, `from_hf` or `from_tiktoken`. Its failures follow one rule: a file that
    cannot be read or written raises FileError; bad file content or a bad argument value,
    ValueError; an argument of the wrong type, TypeError; Ctrl-C, KeyboardInterrupt."""

    def __init__(self, contents: ModelContents) -> None:
        contents.check()
        self._contents = contents
        self._setup()

    def _setup(self) -> None:
        contents = self._contents
        try:
            self._engine = Engine(
                contents.unit, list(contents.vocab.values()), list(contents.vocab), list(contents.special_tokens),
                None if contents.merge_rule == "ranks" else contents.merges, merge_rule=contents.merge_rule,
                pat_str=contents.pat_str, unicode_bigrams=contents.unicode_bigrams,
                unicode_bigram_mixed_boundary=contents.unicode_bigram_mixed_boundary,
                split_on_vocab_bigrams=contents.split_on_vocab_bigrams,
                isolating_patterns=list(contents.isolating_patterns), keep_unmatched=contents.keep_unmatched,
                normalization=contents.normalization, space_marker=contents.space_marker or "",
                text_prefix=contents.text_prefix, prefix_scope=contents.prefix_scope,
                prefix_if_absent=contents.prefix_if_absent, lstrip_tokens=list(contents.lstrip_tokens),
                rstrip_tokens=list(contents.rstrip_tokens), single_word_tokens=list(contents.single_word_tokens),
            )
        except ValueError as error:
            raise ValueError(f"the model cannot make an encoder: {error}") from None
        self._special_ids = _special_ids(contents)
        self._vocab_size = max(contents.vocab, default=-1) + 1
        self._rules: dict[tuple[object, object], SpecialRules] = {}
        self._ids: dict[bytes, int] | None = None
        self._merges: tuple[Merge, ...] | None = None
        self._special_by_id: dict[int, bytes] | None = None
        self._lengths: npt.NDArray[np.int64] | None = None

    # Pickling carries the contents only; the native engine is rebuilt where they arrive.
    def __getstate__(self) -> ModelContents:
        return self._contents

    def __setstate__(self, contents: ModelContents) -> None:
        self._contents = contents
        self._setup()

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Tokenizer) and self._contents == other._contents

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        specials = list(self._contents.special_tokens)
        shown = repr(specials) if len(specials) <= _SPECIALS_SHOWN else (
            repr(specials[:_SPECIALS_SHOWN])[:-1] + f", ... {len(specials) - _SPECIALS_SHOWN} more]")
        return (f"Tokenizer(unit={self.unit!r}, vocab_size={self.vocab_size}, merges={len(self._contents.merges)}, "
                f"special_tokens={shown})")

    # Construction

    @classmethod
    def from_model(cls, model: BpeModelBase, *, pat_str: str | None = None, unicode_bigrams: Sequence[str] | None = None,
                   unicode_bigram_mixed_boundary: MixedBoundary = "keep", split_on_vocab_bigrams: bool = True) -> "Tokenizer":
        """The tokenizer of a validated model, with the options that `model.encoder` takes."""
        unit: Unit = "unicode" if model.unit == "unicode" else "byte"
        (tokens, ids), merges = model_parts(model)
        return cls(ModelContents(
            unit=unit, vocab=dict(zip(ids, tokens)), merges=merges_of(*zip(*merges)) if merges else (),
            special_tokens=tuple(model.special_tokens), pat_str=pat_str,
            unicode_bigrams=None if unicode_bigrams is None else tuple(unicode_bigrams),
            unicode_bigram_mixed_boundary=unicode_bigram_mixed_boundary, split_on_vocab_bigrams=split_on_vocab_bigrams,
        ))

    @classmethod
    @file_errors
    def from_files(cls, vocab_file: _Path, merges_file: _Path, *, format: PairFormat = "vellum", unit: Unit = "byte",
                   special_tokens: Sequence[str] = (), pat_str: str | None = None,
                   unicode_bigrams: Sequence[str] | None = None, unicode_bigram_mixed_boundary: MixedBoundary = "keep",
                   split_on_vocab_bigrams: bool = True) -> "Tokenizer":
        """A tokenizer from a vocabulary file and a merges file: "vellum" and "gpt2" as models save
        them, or "hf", the vocab.json and merges.txt pair of other byte-level BPE tools. The
        special tokens must be in the vocabulary."""
        if isinstance(special_tokens, str):
            raise TypeError("special_tokens must be a sequence of strings, not one string")
        return cls(ModelContents(
            unit=unit, vocab=pair.read_vocab(vocab_file, format, unit),
            merges=pair.read_merges(merges_file, format, unit), special_tokens=tuple(special_tokens),
            pat_str=pat_str, unicode_bigrams=None if unicode_bigrams is None else tuple(unicode_bigrams),
            unicode_bigram_mixed_boundary=unicode_bigram_mixed_boundary, split_on_vocab_bigrams=split_on_vocab_bigrams,
        ))

    @classmethod
    @file_errors
    def load(cls, folder: _Path) -> "Tokenizer":
        """The tokenizer that `save` (or the command line) saved into `folder`, as it was saved. A
        folder of another tool's vocab.json and merges.txt, without settings, reads as a
        byte-level "hf" pair without special tokens. ValueError when the folder's files are not
        the set its settings name (a save that a crash cut short)."""
        return cls(folder_format.read_folder(pathlib.Path(os.fspath(folder))))

    @classmethod
    @file_errors
    def from_hf(cls, path: _Path) -> "Tokenizer":
        """A tokenizer from a `tokenizer.json` file of a BPE model: byte-level (GPT-2, Llama-3,
        Qwen2 and DeepSeek style: Split and Digits pre-tokenizers in a row, `ignore_merges`
        honoured), or over characters with byte fallback. A feature that would give other ids (a
        normalizer that changes text, a prefix space, added tokens that strip) is refused with
        ValueError naming it; a post-processor is not applied."""
        return cls(hf.read_tokenizer_json(os.fspath(path)))

    @classmethod
    @file_errors
    def from_tiktoken(cls, path: _Path, pat_str: str, special_tokens: Mapping[str, int]) -> "Tokenizer":
        """A tokenizer from a `.tiktoken` ranks file (base64 token and rank per line; the ranks
        become the ids), the pattern and the special tokens with their ids. It encodes by
        tiktoken's rule: a piece that is a token is that token, any other joins the adjacent pair
        that forms the token of lowest rank, again and again."""
        return cls(tiktoken.read_ranks(path, pat_str, special_tokens))

    @classmethod
    @file_errors
    def from_tekken(cls, path: _Path) -> "Tokenizer":
        """A tokenizer from a Tekken file (`tekken_*.json`): its special tokens take the first ids
        (the twenty control tokens of older files, "<SPECIAL_{id}>" for the rest), its ranked
        tokens the ids after them, up to the file's vocabulary size; text is encoded by the rank
        rule, with the file's word pattern."""
        return cls(tekken.read_tekken(path))

    @classmethod
    @file_errors
    def from_sentencepiece(cls, path: _Path) -> "Tokenizer":
        """A tokenizer from a SentencePiece BPE model file with byte fallback (`tokenizer.model`
        of Llama-2, Mistral 7B and their fine-tunes), encoding as SentencePiece does: a space
        before every text, "\u2581" read as a space, the highest-scoring pieces joined first, a
        character without a piece as its bytes. Control and user-defined pieces are special
        tokens (split out when allowed). Needs the `sentencepiece` and `protobuf` packages (the
        "sentencepiece" extra) to read the file; other models (unigram, without byte fallback,
        with normalization rules) are refused with ValueError naming why."""
        return cls(sentencepiece.read_model(path))

    @classmethod
    @file_errors
    def from_pretrained(cls, name_or_path: _Path, *, revision: str = "main") -> "Tokenizer":
        """The tokenizer of a model folder as people have it, or of a model name ("owner/name")
        found in the local HF hub cache (HF_HUB_CACHE, HF_HOME, ~/.cache/huggingface/hub) at
        `revision`; nothing is downloaded. The folder's tokenizer is the first of tokenizer.json,
        a Tekken file (tekken.json), tokenizer.model (SentencePiece), a folder `save` wrote,
        vocab.json with merges.txt; the added tokens of its tokenizer_config.json join the special
        tokens. FileError when there is no such folder or it holds none of these; ValueError as
        the reader of that form gives it."""
        return cls(pretrained.read_pretrained(name_or_path, revision))

    @classmethod
    @file_errors
    def from_encoding(cls, name: str) -> "Tokenizer":
        """The encoding called `name` (one of tiktoken's: "cl100k_base", "o200k_base",
        "p50k_base", "r50k_base", "gpt2", "p50k_edit"; or any NAME.tiktoken with a NAME.json
        descriptor beside it), found as NAME.tiktoken in the folders of the environment
        variable VELLUMKIT_ENCODINGS (separated by os.pathsep), or in tiktoken's cache, with its
        word pattern and special tokens. FileError when no such file is found."""
        found = encodings.find_encoding(name)
        return cls.from_tiktoken(found.ranks, found.pattern, found.special_tokens)

    @classmethod
    @file_errors
    def train(cls, source: _training.Source, vocab_size: int, *, special_tokens: Sequence[str] = ("<|endoftext|>",),
              unit: Unit = "byte", pat_str: str | None = None, unicode_bigrams: Sequence[str] | None = None,
              unicode_bigram_mixed_boundary: MixedBoundary = "keep", hot_pair_window_size: int | None = None,
              min_frequency: int = 0, progress: bool = True) -> "Tokenizer":
        """Counts the words of `source` (paths, a directory, or an iterable of texts), trains a
        model of up to `vocab_size` tokens and returns its tokenizer. Files are counted whole
        on all cores, as `PreTokenizer.get_words_from_file` counts them. Merging stops before a
        pair counted fewer than `min_frequency` times. `progress` shows bars for counting and
        merging when tqdm is installed. A size that training cannot reach is refused before
        counting when it can be known then (fewer tokens than the 256 bytes and the special
        tokens); a corpus that runs out of pairs first gives fewer tokens, with a FewerTokens
        warning."""
        if isinstance(special_tokens, str):
            raise TypeError("special_tokens must be a sequence of strings, not one string")
        check_unit(unit)
        _training.check_vocab_size(vocab_size, special_tokens if unit == "byte" else None)
        pre_tokenizer = PreTokenizer(list(special_tokens), pat_str=pat_str, unicode_bigrams=unicode_bigrams,
                                     unicode_bigram_mixed_boundary=unicode_bigram_mixed_boundary)
        trainer_class = BpeTrainer_u8_Idx if unit == "byte" else BpeTrainer_Character_CharIdx
        trainer = trainer_class(list(special_tokens), hot_pair_window_size=hot_pair_window_size)
        _training.count_source(trainer, pre_tokenizer, source, progress)
        return cls.from_trainer(trainer, vocab_size, pat_str=pat_str, unicode_bigrams=unicode_bigrams,
                                unicode_bigram_mixed_boundary=unicode_bigram_mixed_boundary,
                                min_frequency=min_frequency, progress=progress)

    @classmethod
    def from_trainer(cls, trainer: _training.Trainer, vocab_size: int, *, pat_str: str | None = None,
                     unicode_bigrams: Sequence[str] | None = None, unicode_bigram_mixed_boundary: MixedBoundary = "keep",
                     min_frequency: int = 0, progress: bool = True) -> "Tokenizer":
        """Trains `trainer`, which holds counted words, as `train` does, and returns the tokenizer
        of its model. ValueError when `vocab_size` is below the tokens the trainer holds."""
        _training.check_vocab_size(vocab_size, None)
        below = _training.train(trainer, vocab_size, progress, min_frequency)
        tokenizer = cls.from_model(trainer.validate_model(), pat_str=pat_str, unicode_bigrams=unicode_bigrams,
                                   unicode_bigram_mixed_boundary=unicode_bigram_mixed_boundary)
        return tokenizer._without_last_merge() if below else tokenizer

    def extend(self, corpus: _training.Source, num_new_tokens: int, *, min_frequency: int = 0,
               special_tokens: Sequence[str] = (), progress: bool = True) -> "Tokenizer":
        """A tokenizer with up to `num_new_tokens` more tokens, learned from `corpus` (paths, a
        directory, or an iterable of texts, as `train` takes it): its words, split by this
        tokenizer's word pattern and encoded by this tokenizer, are merged further by the rule of
        `train` (the pair counted most, ties to the pair of smaller ids, none counted fewer than
        `min_frequency` times). Every token and special token keeps its id and bytes; the new
        tokens take the ids after the largest, then the new `special_tokens`. The new tokenizer
        encodes as this one, then joins by the new merges: taking each new token apart into the
        two it joins, again and again, gives this tokenizer's ids of any text; a pair whose join
        is a token already is never joined. A corpus that runs out of pairs first gives fewer
        tokens, with a FewerTokens warning."""
        if isinstance(special_tokens, str):
            raise TypeError("special_tokens must be a sequence of strings, not one string")
        if num_new_tokens < 0:
            raise ValueError(f"num_new_tokens must be at least 0, not {num_new_tokens}")
        contents = self._contents
        feature = _extending.unsupported(contents)
        if feature is not None:
            raise ValueError(f"extend splits the corpus by the word pattern alone, and this tokenizer's {feature} "
                             "would split it otherwise")
        pre_tokenizer = PreTokenizer(list(contents.special_tokens), pat_str=contents.pat_str,
                                     unicode_bigrams=contents.unicode_bigrams,
                                     unicode_bigram_mixed_boundary=contents.unicode_bigram_mixed_boundary)
        counted = _training.word_counts(pre_tokenizer, corpus, progress)
        words = list(counted)
        existing = set(contents.vocab.values())
        made, ran_out = _extending.continued(self.encode_ordinary_batch(words), [counted[word] for word in words],
                                    contents.vocab, max(contents.vocab, default=-1) + 1, num_new_tokens,
                                    min_frequency, lambda joined: joined in existing)
        if ran_out:
            warn_caller(_training.FewerTokens(f"the corpus has no more pairs to join: {len(made)} new tokens, "
                                              f"not {num_new_tokens}"))
        return Tokenizer(_extending.extended_contents(contents, self.merges, made, list(special_tokens)))

    def prune(self, *, keep: Iterable[int] | None = None, corpus: _training.Source | None = None,
              size: int | None = None, drop_special_tokens: Iterable[str] = (),
              renumber: bool = True) -> tuple["Tokenizer", npt.NDArray[np.int64]]:
        """A tokenizer of fewer tokens, and the map of each old id to its new one (-1: dropped)
        to cut an embedding matrix with. Kept: the tokens of `keep`; the tokens that `corpus`
        (paths, a directory, or an iterable of texts, as `train` takes it) uses, or with `size`
        the most used up to `size` tokens in all; without a corpus, with `size`, the tokens of
        lowest id up to `size`. Always kept: every byte (in a character model, every single
        character), the special tokens but those named in `drop_special_tokens`, and each token
        a kept token is built from. Every text still encodes and decodes to itself, and a text
        whose ids were all kept keeps them (through the map). With `renumber` the new ids are
        0, 1, 2... in the old order, else the old ids stay."""
        if keep is None and corpus is None and size is None:
            raise ValueError("prune needs keep, corpus or size")
        if size is not None and size < 1:
            raise ValueError(f"size must be at least 1, not {size}")
        if isinstance(drop_special_tokens, str):
            raise TypeError("drop_special_tokens must be a collection of strings, not one string")
        preference: Iterable[int] | None = None
        if corpus is not None:
            counts = self._usage(corpus)
            # The most used first, ties by the lower id; unused tokens only to fill a size.
            order = np.lexsort((np.arange(len(counts)), -counts))
            preference = (order if size is not None else order[counts[order] > 0]).tolist()
        elif size is not None:
            preference = sorted(self._contents.vocab)
        contents, id_map = _pruning.pruned(self._contents, _special_ids(self._contents),
                                           keep=None if keep is None else set(keep), preference=preference, size=size,
                                           drop_special_tokens=set(drop_special_tokens), renumber=renumber)
        return Tokenizer(contents), id_map

    def _usage(self, corpus: _training.Source) -> npt.NDArray[np.int64]:
        """How many times `corpus` uses each id (special tokens in it as their ids)."""
        counts = np.zeros(max(self._contents.vocab, default=-1) + 1, dtype=np.int64)
        files, texts = _training.resolve_source(corpus)
        for path in files or ():
            counts += np.bincount(self.encode_file(path), minlength=len(counts))
        remaining = iter(texts)
        while batch := list(itertools.islice(remaining, _USAGE_BATCH)):
            counts += np.bincount(self.encode_batch_to_numpy(batch, allowed_special="all").ids, minlength=len(counts))
        return counts

    def _without_last_merge(self) -> "Tokenizer":
        """The tokenizer without its last merge and the token that merge made (the newest)."""
        contents = self._contents
        last = contents.merges[-1]
        joined = last.left + last.right
        token_id = max(token_id for token_id, token in contents.vocab.items() if token == joined)
        vocab = {token_id_: token for token_id_, token in contents.vocab.items() if token_id_ != token_id}
        return Tokenizer(dataclasses.replace(contents, vocab=vocab, merges=contents.merges[:-1]))

    # What the model holds

    @property
    def unit(self) -> Unit:
        return self._contents.unit

    @property
    def pat_str(self) -> str | None:
        """The word pattern, None for the default one."""
        return self._contents.pat_str

    @property
    def vocab_size(self) -> int:
        """One more than the largest id: the size of an embedding table indexed by id."""
        return self._vocab_size

    @property
    def special_tokens(self) -> dict[str, int]:
        """Each special token with its id, in the model's order."""
        return dict(self._special_ids)

    @property
    def merges(self) -> tuple[Merge, ...]:
        """The merges in rank order; for ranked tokens (from `from_tiktoken`), every split of a
        token into two tokens, ordered by the token's rank, as other tools list them."""
        if self._merges is None:
            if self._contents.merge_rule == "ranks":
                pairs = self._engine.merges()
                self._merges = merges_of(*zip(*pairs)) if pairs else ()
            else:
                self._merges = self._contents.merges
        return self._merges

    @property
    def contents(self) -> ModelContents:
        """Everything the tokenizer is made of, as plain values, to read (not to change: a new
        Tokenizer(contents) is the way to a changed model)."""
        return self._contents

    def _token_ids(self) -> dict[bytes, int]:
        if self._ids is None:
            self._ids = {token: token_id for token_id, token in self._contents.vocab.items()}
        return self._ids

    def token_to_id(self, token: str | bytes) -> int | None:
        """The id of a token given as its text or its bytes, None if the vocabulary lacks it."""
        return self._token_ids().get(token.encode("utf-8") if isinstance(token, str) else token)

    def id_to_token(self, token_id: int) -> bytes | None:
        """The bytes of the token with this id, None if no token has it."""
        return self._contents.vocab.get(token_id)

    def get_vocab(self) -> dict[bytes, int]:
        """Every token's bytes with its id, in id order."""
        return dict(self._token_ids())

    # Encoding

    def encode(self, text: str, *, allowed_special: Allowed = frozenset(), disallowed_special: Allowed = "all") -> list[int]:
        """The ids of `text`. Special tokens named in `allowed_special` ("all" for every one)
        become their ids; one named in `disallowed_special` ("all": every special token not
        allowed) makes the call fail with ValueError; any other is encoded as ordinary text."""
        return self._engine.encode(text, self._special_rules(allowed_special, disallowed_special))

    def encode_to_numpy(self, text: str, *, allowed_special: Allowed = frozenset(),
                        disallowed_special: Allowed = "all") -> npt.NDArray[np.uint32]:
        """`encode` as a NumPy uint32 array."""
        return self._engine.encode_to_numpy(text, self._special_rules(allowed_special, disallowed_special))

    def encode_ordinary(self, text: str) -> list[int]:
        """The ids of `text` with every special token encoded as ordinary text."""
        return self.encode(text, disallowed_special=())

    def encode_batch(self, texts: Sequence[str], *, num_threads: int | None = None, allowed_special: Allowed = frozenset(),
                     disallowed_special: Allowed = "all") -> list[list[int]]:
        """One id list per text, as `encode` gives it, computed on `num_threads` threads (None:
        one per core)."""
        rules = self._special_rules(allowed_special, disallowed_special)
        return self._engine.encode_batch(_text_sequence(texts), rules, thread_count(num_threads))

    def encode_batch_to_numpy(self, texts: Sequence[str], *, num_threads: int | None = None,
                              allowed_special: Allowed = frozenset(), disallowed_special: Allowed = "all") -> EncodedBatch:
        """The ids of all texts in one flat uint32 array with the offsets of each text's ids."""
        rules = self._special_rules(allowed_special, disallowed_special)
        return EncodedBatch(*self._engine.encode_batch_to_numpy(_text_sequence(texts), rules, thread_count(num_threads)))

    def encode_ordinary_batch(self, texts: Sequence[str], *, num_threads: int | None = None) -> list[list[int]]:
        """`encode_batch` with every special token encoded as ordinary text."""
        return self.encode_batch(texts, num_threads=num_threads, disallowed_special=())

    def count(self, text: str, *, allowed_special: Allowed = frozenset(), disallowed_special: Allowed = "all",
              num_threads: int | None = None) -> int:
        """The number of ids `encode` gives for `text`, without building them as a list (what a
        prompt costs of a context). A long text is counted in parts on `num_threads` threads
        (None: one per core), cut between words where its pieces are those of the whole."""
        return self._engine.count(text, self._special_rules(allowed_special, disallowed_special), thread_count(num_threads))

    def count_batch(self, texts: Sequence[str], *, num_threads: int | None = None, allowed_special: Allowed = frozenset(),
                    disallowed_special: Allowed = "all") -> list[int]:
        """The number of ids of each text, as `count` gives it, computed on `num_threads` threads
        (None: one per core)."""
        rules = self._special_rules(allowed_special, disallowed_special)
        return self._engine.count_batch(_text_sequence(texts), rules, thread_count(num_threads))

    def encode_with_offsets(self, text: str, *, allowed_special: Allowed = frozenset(), disallowed_special: Allowed = "all",
                            byte_offsets: bool = False, trim_offsets: bool = False) -> tuple[list[int], list[tuple[int, int]]]:
        """The ids of `text`, as `encode` gives them, with the (start, end) of each token in
        `text`: character offsets, or offsets in its UTF-8 bytes with `byte_offsets=True`. A
        token holding part of a character (a byte of an emoji) spans the whole character in
        character offsets; a prefix the tokenizer puts before text spans the character it stands
        before; a special token spans the white space it takes in. With `trim_offsets=True` the
        spaces at either end of a token are left out of its span, as a byte-level post-processor
        trims them (the one space the tokenizer puts before a text stays)."""
        ids = self.encode(text, allowed_special=allowed_special, disallowed_special=disallowed_special)
        return ids, self._offsets(text, ids, byte_offsets, trim_offsets)

    def encode_batch_with_offsets(self, texts: Sequence[str], *, num_threads: int | None = None,
                                  allowed_special: Allowed = frozenset(), disallowed_special: Allowed = "all",
                                  byte_offsets: bool = False,
                                  trim_offsets: bool = False) -> list[tuple[list[int], list[tuple[int, int]]]]:
        """`encode_with_offsets` of each text, the ids computed on `num_threads` threads (None:
        one per core)."""
        texts = _text_sequence(texts)
        batch = self.encode_batch(texts, num_threads=num_threads, allowed_special=allowed_special,
                                  disallowed_special=disallowed_special)
        return [(ids, self._offsets(text, ids, byte_offsets, trim_offsets)) for text, ids in zip(texts, batch)]

    @file_errors
    def encode_file(self, path: _Path, *, num_chunks: int | None = None) -> npt.NDArray[np.uint32]:
        """The ids of a whole text file, its segments encoded in parallel (None: segments of about
        4 MiB, and at least four per core for files of a few megabytes). Special tokens in the file become their ids, as documents
        separated by an end-of-text token expect; the first special token marks where the file
        may be cut, and a file without it is cut only at line ends between two words: the ids
        are those of the whole text, whatever the number of segments. A tokenizer that puts a
        prefix before every text reads the file as one text, in one segment."""
        if num_chunks is None:
            cores, size = os.cpu_count() or 1, os.path.getsize(path)
            num_chunks = max(cores, min(cores * _SEGMENTS_PER_CORE, size // _MIN_SEGMENT_BYTES),
                             math.ceil(size / _FILE_SEGMENT_BYTES))
        return self._engine.encode_file(path, num_chunks)

    @file_errors
    def encode_dataset(self, inputs: _Path | Sequence[_Path], outdir: _Path, *, shard_tokens: int = 100_000_000,
                       dtype: str = "auto", bos: str | None = None, eot: str | None = "<|endoftext|>",
                       separator: str = "<|endoftext|>", text_field: str = "text", num_threads: int | None = None,
                       resume: bool = False, overwrite: bool = False, skip_bad: bool = False,
                       progress: bool = False) -> dict[str, Any]:
        """Encodes every document of `inputs` (files, folders, glob patterns: .txt, JSON lines
        plain, .gz or .zst, Parquet) with `encode_ordinary`, each after the id of `bos` (None,
        the default: nothing) and followed by the id of `eot` (None: nothing), into token shards
        in `outdir` with a manifest; returns the manifest.
        Documents of .txt inputs are separated by lines holding only `separator`. `dtype`
        "auto" stores uint16 when every id fits. A stopped run is finished with `resume=True`;
        `overwrite=True` removes the dataset, finished or not, that `outdir` holds and starts
        again; `skip_bad` passes over unreadable documents and counts them in the manifest
        instead of failing; `progress` shows a bar when tqdm is installed. The layout is in
        docs/datasets.md."""
        return dataset.encode_dataset(self._document_encoder(), inputs, outdir, shard_tokens=shard_tokens,
                                      dtype=dtype, bos=bos, eot=eot, separator=separator, text_field=text_field,
                                      num_threads=num_threads, resume=resume, overwrite=overwrite,
                                      skip_bad=skip_bad, progress=progress)

    def decode_bytes(self, ids: Ids) -> bytes:
        """The bytes of the tokens, joined."""
        try:
            return self._engine.decode_bytes(ids)
        except ValueError as error:
            raise ValueError(f"cannot decode: {error}") from None

    def decode(self, ids: Ids) -> str:
        """The text of the tokens; bytes that are not valid UTF-8 become U+FFFD. A tokenizer that
        puts a prefix before every text (a SentencePiece model's space) takes it off the start."""
        try:
            text: str = self._engine.decode(ids)
        except ValueError as error:
            raise ValueError(f"cannot decode: {error}") from None
        prefix = self._contents.text_prefix
        return text[len(prefix):] if prefix and text.startswith(prefix) else text

    def decode_stream(self, skip_special_tokens: bool = False) -> DecodeStream:
        """A decoder of ids that arrive one at a time (as a model generates them): its
        `step(id)` returns the text the id completes, never part of a character, or None, as HF
        tokenizers' DecodeStream does. With `skip_special_tokens`, special tokens give no text."""
        skipped = list(self._special_ids.values()) if skip_special_tokens else []
        # As HF's decoders do: a SentencePiece-style tokenizer's space before the text is taken
        # off, a byte-level tokenizer's is text like any other.
        prefix = self._contents.text_prefix if self._contents.space_marker else ""
        return DecodeStream(self._engine, skipped, prefix)

    # Saving

    @file_errors
    def save_files(self, vocab_file: _Path, merges_file: _Path, *, format: PairFormat = "vellum") -> None:
        """Writes the vocabulary and merges files in one of the formats `from_files` reads: both
        take their places, or neither does (a failed or interrupted save leaves the old files)."""
        pair.write_pair(self._contents, vocab_file, merges_file, format, self.merges)

    @file_errors
    def save(self, folder: _Path, *, format: PairFormat = "vellum") -> None:
        """Saves the whole tokenizer into `folder` (made when missing), for `load`: the vocabulary
        and merges files in `format` ("hf" writes vocab.json and merges.txt as other byte-level
        tools read them), and settings.json with what those files cannot hold (unit, word
        pattern, special tokens, Unicode bigrams) and their sha256. The files are saved together:
        a failed or stopped save leaves the folder's old set; a vocabulary file of the other
        format's name (vocab.json or vocab.txt) left by an earlier save is removed."""
        folder_format.write_folder(self._contents, self.merges, pathlib.Path(os.fspath(folder)), format)

    @file_errors
    def save_hf(self, path: _Path) -> None:
        """Writes a `tokenizer.json` that `tokenizers.Tokenizer.from_file` and
        `transformers.PreTrainedTokenizerFast(tokenizer_file=...)` load with the same ids."""
        hf.write_tokenizer_json(self._contents, self.merges, os.fspath(path))

    @file_errors
    def save_tiktoken(self, path: _Path) -> None:
        """Writes a `.tiktoken` ranks file whose ranks are our ids; `tiktoken.Encoding` built from it
        with `tiktoken_pattern` and `special_tokens` encodes with the same ids."""
        tiktoken.write_ranks(self._contents, path)

    @property
    def tiktoken_pattern(self) -> str:
        """The word pattern spelled out, the default one included, as other tools need it."""
        return self._contents.pat_str or DEFAULT_PATTERN

    # Internals

    def _document_encoder(self) -> DocumentEncoder:
        """What dataset encoding needs of this tokenizer (the cluster layer uses it too)."""
        return DocumentEncoder(self._contents, self._vocab_size, self._engine, self._token_id_of_text)

    def _token_id_of_text(self, text: str) -> int | None:
        """The id of the token `text`: a special token's, else the vocabulary's (whose look-up is
        built only when needed)."""
        token_id = self._special_ids.get(text)
        return self.token_to_id(text) if token_id is None else token_id

    def _offsets(self, text: str, ids: list[int], byte_offsets: bool, trim_offsets: bool) -> list[tuple[int, int]]:
        special = self._special_bytes()
        data = text.encode("utf-8")
        starts, ends = _offsets.byte_spans(self._contents, text, data, ids, special, self._token_lengths())
        if not byte_offsets:
            starts, ends = _offsets.char_spans(data, starts, ends)
        spans = list(zip(starts.tolist(), ends.tolist()))
        if not trim_offsets:
            return spans
        vocab = self._contents.vocab
        tokens = [special.get(token_id) or vocab[token_id] for token_id in ids]
        keep_first = self._contents.text_prefix == " " and not self._contents.space_marker
        return _offsets.trim_spaces(text, spans, tokens, [token_id in special for token_id in ids], keep_first,
                                    byte_offsets)

    def _token_lengths(self) -> npt.NDArray[np.int64]:
        """The number of bytes of every token, by id (0 where no token has the id)."""
        if self._lengths is None:
            vocab = self._contents.vocab
            lengths = np.zeros(self._vocab_size, dtype=np.int64)
            lengths[np.fromiter(vocab, dtype=np.int64, count=len(vocab))] = np.fromiter(
                map(len, vocab.values()), dtype=np.int64, count=len(vocab))
            self._lengths = lengths
        return self._lengths

    def _special_bytes(self) -> dict[int, bytes]:
        """The bytes of each special token, by id."""
        if self._special_by_id is None:
            self._special_by_id = {token_id: token.encode("utf-8") for token, token_id in self._special_ids.items()}
        return self._special_by_id

    def _special_rules(self, allowed_special: Allowed, disallowed_special: Allowed) -> SpecialRules:
        try:
            return self._rules[(allowed_special, disallowed_special)]
        except (KeyError, TypeError):
            pass
        allowed, disallowed = special_sets(self._contents.special_tokens, allowed_special, disallowed_special)
        rules = self._rules.get((allowed, disallowed))
        if rules is None:
            rules = self._rules[(allowed, disallowed)] = self._engine.special_rules(sorted(allowed), sorted(disallowed))
        try:
            self._rules[(allowed_special, disallowed_special)] = rules
        except TypeError:
            pass  # an unhashable argument (a list) is looked up by its sets
        return rules


def _special_ids(contents: ModelContents) -> dict[str, int]:
    """Each special token's id. Special tokens mostly come last, so the search starts there."""
    wanted = {token.encode("utf-8"): token for token in contents.special_tokens}
    found: dict[str, int] = {}
    for token_id in reversed(list(contents.vocab)):
        token = wanted.get(contents.vocab[token_id])
        if token is not None and token not in found:
            found[token] = token_id
            if len(found) == len(wanted):
                break
    return {token: found[token] for token in contents.special_tokens}


def _text_sequence(texts: Sequence[str]) -> Sequence[str]:
    if isinstance(texts, str):
        raise TypeError("texts must be a sequence of strings, not one string")
    return texts if isinstance(texts, Sequence) else list(texts)
