"""Encoding many texts on a pool of threads. The native encoder releases the interpreter lock
while it works on an input of 4 KiB or more, so threads encoding different chunks of texts
(short texts joined into one long call) run on different cores."""

import math
import os
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import NamedTuple, TypeVar

import numpy as np
import numpy.typing as npt

from vellumkit._encoders import SEPARATOR
from vellumkit._lib import BpeEncoderBase

# A chunk is one native call when its texts can be joined; 4 chunks per thread even out uneven
# chunks, and the cap keeps a chunk's joined text and ids small next to the batch.
_CHUNKS_PER_THREAD = 4
_MAX_TEXTS_PER_CHUNK = 4096
# Joining pays where a call's fixed cost matters: for texts of a few kB the call is cheap next
# to the encoding, and cutting the joined result apart would only add copies. (A 4.9 MB code
# corpus as 156,000 lines: 0.46 s one call per line, 0.18 s joined; as 425 whole files, the
# same either way.)
_JOIN_BELOW_MEAN_LENGTH = 4096

Result = TypeVar("Result")


@dataclass(frozen=True)
class EncodedBatch:
    """The ids of many texts in one flat array: text i has ids[offsets[i]:offsets[i + 1]]."""

    ids: npt.NDArray[np.uint32]
    offsets: npt.NDArray[np.int64]

    def __len__(self) -> int:
        return len(self.offsets) - 1

    def __getitem__(self, index: int) -> npt.NDArray[np.uint32]:
        return self.ids[self.offsets[index] : self.offsets[index + 1]]


class ChunkIds(NamedTuple):
    ids: npt.NDArray[np.uint32]
    lengths: npt.NDArray[np.int64]


def thread_count(num_threads: int | None) -> int:
    if num_threads is None:
        return os.cpu_count() or 1
    if num_threads < 1:
        raise ValueError(f"num_threads must be at least 1, not {num_threads}")
    return num_threads


class ChunkEncoder:
    """Encodes one chunk of texts after `check` has passed each of them. Short texts are joined
    by the separator into one call of `joined` (an encoder that knows the separator), unless a
    text holds the separator itself; long texts, or any text when `joined` is None, are encoded
    one call each by the encoder `alone` gives."""

    def __init__(self, joined: BpeEncoderBase | None, separator_id: int, alone: Callable[[], BpeEncoderBase],
                 check: Callable[[str], None]) -> None:
        self._joined = joined
        self._separator_id = separator_id
        self._alone = alone
        self._check = check

    def _joined_text(self, texts: Sequence[str]) -> str | None:
        if self._joined is None or not texts or sum(map(len, texts)) > _JOIN_BELOW_MEAN_LENGTH * len(texts):
            return None
        text = SEPARATOR.join(texts)
        if text.count(SEPARATOR) != len(texts) - 1:
            return None
        try:
            self._check(text)
        except ValueError:
            for alone in texts:  # the failure as the text that holds the token reports it
                self._check(alone)
            raise
        return text

    def _each(self, texts: Sequence[str]) -> tuple[BpeEncoderBase, Sequence[str]]:
        for text in texts:
            self._check(text)
        return self._alone(), texts

    def lists(self, texts: Sequence[str]) -> list[list[int]]:
        text = self._joined_text(texts)
        if text is None:
            encoder, texts = self._each(texts)
            return [encoder.encode(text) for text in texts]
        assert self._joined is not None
        ids = self._joined.encode(text)
        pieces, start = [], 0
        for _ in range(len(texts) - 1):
            end = ids.index(self._separator_id, start)
            pieces.append(ids[start:end])
            start = end + 1
        pieces.append(ids[start:])
        return pieces

    def arrays(self, texts: Sequence[str]) -> ChunkIds:
        text = self._joined_text(texts)
        if text is None:
            encoder, texts = self._each(texts)
            pieces = [encoder.encode_to_numpy(text) for text in texts]
            lengths = np.fromiter((len(piece) for piece in pieces), dtype=np.int64, count=len(pieces))
            ids = np.concatenate(pieces) if pieces else np.empty(0, dtype=np.uint32)
            return ChunkIds(ids.astype(np.uint32, copy=False), lengths)
        assert self._joined is not None
        ids = self._joined.encode_to_numpy(text)
        cuts = np.flatnonzero(ids == self._separator_id)
        ends = np.append(cuts, len(ids))
        starts = np.insert(cuts + 1, 0, 0)
        return ChunkIds(np.delete(ids, cuts), (ends - starts).astype(np.int64))


def chunked(texts: Sequence[str], threads: int) -> list[Sequence[str]]:
    size = max(1, min(_MAX_TEXTS_PER_CHUNK, math.ceil(len(texts) / (threads * _CHUNKS_PER_THREAD))))
    return [texts[start : start + size] for start in range(0, len(texts), size)]


def run_chunks(work: Callable[[Sequence[str]], Result], texts: Sequence[str], threads: int) -> list[Result]:
    """`work` over the chunks of `texts`, results in chunk order, on `threads` threads."""
    chunks = chunked(texts, threads)
    if threads == 1 or len(chunks) <= 1:
        return [work(chunk) for chunk in chunks]
    pool = ThreadPoolExecutor(max_workers=min(threads, len(chunks)), thread_name_prefix="vellumkit-encode")
    try:
        return list(pool.map(work, chunks))
    finally:
        # On Ctrl-C (or any failure) the chunks not yet started are dropped, not encoded first.
        pool.shutdown(wait=True, cancel_futures=True)


def as_batch(chunks: list[ChunkIds]) -> EncodedBatch:
    lengths = np.concatenate([chunk.lengths for chunk in chunks]) if chunks else np.empty(0, dtype=np.int64)
    offsets = np.zeros(len(lengths) + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    ids = np.concatenate([chunk.ids for chunk in chunks]) if chunks else np.empty(0, dtype=np.uint32)
    return EncodedBatch(ids.astype(np.uint32, copy=False), offsets)
