"""Encoding a dataset on a Dask cluster: the same shards and manifest, byte for byte, as
`Tokenizer.encode_dataset` writes on one machine.

Each input file is encoded by one task into a part in `OUTDIR/unfinished_parts/` (its ids as the
shards hold them, and where each document ends). Where shards close depends only on the
documents' lengths, so once every part is done the client cuts the parts into shards by the same
rule as one machine, and one task per shard writes it from slices of the parts. The manifest is
written last, then the parts are removed. A worker that dies has its tasks redone by Dask; a run
stopped otherwise keeps its finished parts for `resume=True`.
"""

import errno
import json
import os
import pathlib
import pickle
import shutil
import uuid
from collections.abc import Iterator, Sequence
from typing import Any

import numpy as np
from distributed import Client, Future

from vellumkit._datasets.dataset import (DEFAULT_EOT, PARTS, PROGRESS, START_AGAIN, Job, check_resumable,
                                         finished_dataset, plan, remove_dataset, remove_stale_shards, shard_cuts,
                                         write_json, write_manifest)
from vellumkit._errors import FileError, WayOut, advised
from vellumkit._io.folder_lock import folder_lock
from vellumkit._io.saving import write_file
from vellumkit.distributed._dataset_tasks import Piece, encode_part, part_paths, write_shard
from vellumkit.tokenizer import Tokenizer

_Path = str | os.PathLike[str]
_SETTINGS = "settings.json"
_TOKENIZER = "tokenizer.pickle"


def encode_dataset(client: Client, inputs: _Path | Sequence[_Path], tokenizer: Tokenizer, outdir: _Path, *,
                   shard_tokens: int = 100_000_000, dtype: str = "auto", bos: str | None = None,
                   eot: str | None = DEFAULT_EOT, separator: str = DEFAULT_EOT, text_field: str = "text", threads_per_task: int | None = None,
                   resume: bool = False, overwrite: bool = False, skip_bad: bool = False) -> dict[str, Any]:
    """Encodes the documents of `inputs` into token shards in `outdir` on the cluster of `client`,
    as `Tokenizer.encode_dataset` does on one machine (same options, same files byte for byte),
    and returns the manifest. Every input file is one task: the workers read the inputs and write
    to `outdir`, and the client sees both too, at the same paths (a file system they share).
    `threads_per_task`: the threads each task encodes with (default: one per core)."""
    if resume and overwrite:
        raise ValueError("resume and overwrite exclude each other: resume finishes a run, overwrite starts again")
    job = plan(tokenizer._document_encoder(), inputs, outdir, shard_tokens=shard_tokens, dtype=dtype, bos=bos,
               eot=eot, separator=separator, text_field=text_field, skip_bad=skip_bad)
    with folder_lock(job.folder):  # held by the client, which alone decides what the workers write
        if overwrite:
            remove_dataset(job.folder)
        return _encode_locked(client, job, tokenizer, threads_per_task, resume)


def _encode_locked(client: Client, job: Job, tokenizer: Tokenizer, threads_per_task: int | None,
                   resume: bool) -> dict[str, Any]:
    settings = job.settings
    shard_tokens, text_field, skip_bad = settings["shard_tokens"], settings["text_field"], settings["skip_bad"]
    done = finished_dataset(job, resume)
    if done is not None:
        return done
    work = _working_folder(job, tokenizer, resume)
    sha256 = job.settings["tokenizer"]["sha256"]
    run = uuid.uuid4().hex
    parts = [
        client.submit(encode_part, str(work), str(work / _TOKENIZER), sha256, index, str(path),
                      text_field=text_field, separator=job.separator, skip_bad=skip_bad, dtype=job.dtype.name,
                      framing=job.framing, num_threads=threads_per_task, key=f"vellumkit-encode-part-{index}-{run}")
        for index, path in enumerate(job.paths)
    ]
    summaries: list[dict[str, Any]] = _gathered(client, parts)
    remove_stale_shards(job.folder, 0)  # shards of a run stopped while writing them
    shards = _gathered(client, [
        client.submit(write_shard, str(work), str(job.folder), index, job.dtype.name, pieces,
                      key=f"vellumkit-write-shard-{index}-{run}")
        for index, pieces in enumerate(_shard_pieces(work, len(job.paths), shard_tokens))
    ])
    manifest = write_manifest(job, shards, [entry for summary in summaries for entry in summary["skipped"]],
                              [summary["documents"] for summary in summaries])
    shutil.rmtree(work)
    return manifest


def _working_folder(job: Job, tokenizer: Tokenizer, resume: bool) -> pathlib.Path:
    """The folder of the parts, with the run's settings and tokenizer; one kept from a stopped run
    of the same settings when resuming."""
    work = job.folder / PARTS
    if (job.folder / PROGRESS).exists():
        raise advised(FileError, f"{job.folder} holds an unfinished dataset of Tokenizer.encode_dataset ({PROGRESS}); "
                                 "finish it there with resume=True", START_AGAIN, errno=errno.EEXIST,
                      filename=str(job.folder))
    if work.exists() and not (work / _SETTINGS).exists():
        shutil.rmtree(work)  # stopped before it was set up: nothing was encoded into it
    if work.exists():
        if not resume:
            raise advised(FileError, f"{job.folder} holds an unfinished dataset ({PARTS})",
                          WayOut("resume", True, "to finish it"), START_AGAIN, errno=errno.EEXIST,
                          filename=str(job.folder))
        finished = {index for index in range(len(job.paths)) if part_paths(work, index)[2].exists()}
        check_resumable(job.folder, json.loads((work / _SETTINGS).read_text(encoding="utf-8")), job.settings, finished)
        write_json(work / _SETTINGS, job.settings)  # inputs not encoded yet may have been edited
        return work
    if any(job.folder.glob("shard_*")):
        raise advised(FileError, f"{job.folder} holds shards but no unfinished run to resume", START_AGAIN,
                      errno=errno.EEXIST, filename=str(job.folder))
    work.mkdir()
    write_file(work / _TOKENIZER, pickle.dumps(tokenizer.contents))
    write_json(work / _SETTINGS, job.settings)  # last: a folder with settings is ready to resume
    return work


def _gathered(client: Client, futures: list[Future[Any]]) -> list[Any]:
    """The results of `futures` in order; at the first failure the rest are cancelled and it is
    raised."""
    try:
        return client.gather(futures)  # type: ignore[no-any-return]
    except BaseException:
        client.cancel(futures)
        raise


def _shard_pieces(work: pathlib.Path, count: int, shard_tokens: int) -> Iterator[list[Piece]]:
    """The runs of documents of each shard, in order, cut from the parts' document ends by the
    rule of one machine."""
    pieces: list[Piece] = []
    filled = 0
    for part in range(count):
        ends = np.load(part_paths(work, part)[1], mmap_mode="r")
        for first, stop in shard_cuts(ends, filled, shard_tokens):
            pieces.append((part, first, stop))
            filled += int(ends[stop - 1]) - (int(ends[first - 1]) if first else 0)
            if filled >= shard_tokens:
                yield pieces
                pieces, filled = [], 0
    if pieces:
        yield pieces
