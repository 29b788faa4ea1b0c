"""The functions that Dask runs on the workers to encode a dataset: one input file encoded into a
part (its shard-ready ids and where each document ends), and one shard written from slices of
parts. Both write under temporary names and rename when complete, and a part already complete is
not encoded again, so a task may be recomputed (a lost worker) or a run resumed at no risk."""

import functools
import json
import pathlib
import pickle
from typing import Any

import numpy as np

from vellumkit._batch import thread_count
from vellumkit._datasets.dataset import Framing, framed, recorded_path, write_json
from vellumkit._datasets.pipeline import EncodedBatches, reading_plan
from vellumkit._datasets.shards import ShardWriter, StreamedArray, finish_arrays
from vellumkit.tokenizer import Tokenizer

# A run of documents of one part: (part number, first document, stop).
Piece = tuple[int, int, int]


def part_paths(work: pathlib.Path, index: int) -> tuple[pathlib.Path, pathlib.Path, pathlib.Path]:
    """A part's ids, document ends, and summary (written last: a part with it is complete)."""
    stem = f"part_{index:05d}"
    return work / f"{stem}.npy", work / f"{stem}.ends.npy", work / f"{stem}.json"


@functools.lru_cache(maxsize=4)
def _shared_tokenizer(path: str, sha256: str) -> Tokenizer:
    """The worker's tokenizer, read once per run (the run's tokenizer file is named by its
    fingerprint, which is part of the key)."""
    with open(path, "rb") as file:
        return Tokenizer(pickle.load(file))


def encode_part(work: str, tokenizer_file: str, sha256: str, index: int, path: str, *, text_field: str,
                separator: str, skip_bad: bool, dtype: str, framing: Framing,
                num_threads: int | None) -> dict[str, Any]:
    """Encodes the documents of the input file `path` into part `index` of the folder `work` (in
    the output folder), and returns its summary: {"documents", "tokens", "skipped": [[path, line,
    reason], ...]}, paths relative to the output folder as the manifest records them."""
    ids_path, ends_path, summary_path = part_paths(pathlib.Path(work), index)
    outdir = pathlib.Path(work).parent
    if summary_path.exists():
        summary: dict[str, Any] = json.loads(summary_path.read_text(encoding="utf-8"))
        return summary
    ids_file = StreamedArray(ids_path, np.dtype(dtype))
    ends_file = StreamedArray(ends_path, np.dtype(np.int64))
    plan = functools.partial(reading_plan, [pathlib.Path(path)], (0, 0, 0), text_field, separator, skip_bad)
    batches = EncodedBatches(_shared_tokenizer(tokenizer_file, sha256)._document_encoder(), plan, thread_count(num_threads), text_field,
                             separator, skip_bad)
    summary = {"documents": 0, "tokens": 0, "skipped": []}
    try:
        for batch in batches:
            summary["skipped"] += [[recorded_path(entry.path, outdir), entry.line, entry.reason] for entry in batch.bad]
            tokens, ends = framed(batch.ids, batch.offsets, framing, np.dtype(dtype))
            ids_file.write(tokens)
            ends_file.write(ends + summary["tokens"])
            summary["documents"] += len(ends)
            summary["tokens"] += len(tokens)
        finish_arrays(ids_file, ends_file)
    except BaseException:
        ids_file.abandon()
        ends_file.abandon()
        raise
    finally:
        batches.close()
    write_json(summary_path, summary)
    return summary


def write_shard(work: str, outdir: str, index: int, dtype: str, pieces: list[Piece]) -> dict[str, object]:
    """Writes shard `index` of `outdir` from runs of documents of the parts in `work`, and returns
    its entry of the manifest."""
    writer = ShardWriter(pathlib.Path(outdir), index, np.dtype(dtype))
    try:
        for part, first, stop in pieces:
            ids_path, ends_path, _ = part_paths(pathlib.Path(work), part)
            ids, ends = np.load(ids_path, mmap_mode="r"), np.load(ends_path, mmap_mode="r")
            start = int(ends[first - 1]) if first else 0
            writer.add(ids[start : int(ends[stop - 1])], np.asarray(ends[first:stop]) - start)
        return writer.close()
    except BaseException:
        writer.abandon()
        raise
