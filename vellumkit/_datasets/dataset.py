"""Encoding a dataset into token shards (`Tokenizer.encode_dataset`).

The layout of OUTDIR, fixed so that training code can rely on it:
- `shard_00000.npy`, `shard_00001.npy`, ...: one-dimensional arrays of uint16 (when every id of
  the tokenizer fits) or uint32, the documents in input order, each followed by the end-of-text
  id unless there is none (and after a begin-of-text id when one is asked for); readable with `numpy.load(path, mmap_mode="r")`;
- beside each, `shard_00000.docs.npy`: int64, the start of each of its documents, then the end;
- `manifest.json`: `dtype`, `eot_id`, `bos_id`, the tokenizer's `sha256` and `vocab_size`, the inputs in
  order with their sizes, the options, `shards`, a list of {"path", "tokens", "documents"}, and
  `input_documents`, the documents each input gave.
A shard closes at the first document end after `shard_tokens` ids; documents never straddle
shards. The shards are the same, byte for byte, for any number of threads: encoding is exact and
shard ends depend only on the documents.

While it runs, `progress.json` records the shards completed and where the next one starts in the
inputs; a run stopped for any reason (an error, Ctrl-C, a lost machine) is finished by calling
again with `resume=True`, which keeps the completed shards and redoes the rest; `overwrite=True`
removes what a run left (finished or not) and starts again. The manifest is written last: a
folder with a manifest holds a whole dataset.
"""

import errno
import hashlib
import json
import os
import pathlib
import shutil
import struct
from collections.abc import Container, Iterator, Sequence
from typing import Any, NamedTuple

import numpy as np
import numpy.typing as npt

from vellumkit._batch import thread_count
from vellumkit._contents import ModelContents
from vellumkit._datasets.documents import BadInput, expand_inputs, kind_of
from vellumkit._datasets.encoder import DocumentEncoder
from vellumkit._datasets.pipeline import EncodedBatches, Position, reading_plan
from vellumkit._datasets.shards import ShardWriter, whole_shard_problem
from vellumkit._errors import FileError, WayOut, advised
from vellumkit._io.folder_lock import folder_lock
from vellumkit._io.progress import progress_bar
from vellumkit._io.saving import write_file

_Path = str | os.PathLike[str]
MANIFEST = "manifest.json"
PROGRESS = "progress.json"
# The parts of an unfinished run of vellumkit.distributed.encode_dataset.
PARTS = "unfinished_parts"
DEFAULT_EOT = "<|endoftext|>"


def fingerprint(contents: ModelContents) -> str:
    """The sha256 of everything that decides a tokenizer's ids, in a fixed order."""
    digest = hashlib.sha256()
    options = [contents.unit, contents.merge_rule, contents.pat_str, list(contents.special_tokens),
               None if contents.unicode_bigrams is None else list(contents.unicode_bigrams),
               contents.unicode_bigram_mixed_boundary, contents.split_on_vocab_bigrams]
    # Options added later enter only when set, so that runs recorded before them still resume.
    if contents.isolating_patterns or contents.keep_unmatched or contents.normalization:
        options += [list(contents.isolating_patterns), contents.keep_unmatched, contents.normalization]
    if contents.space_marker or contents.text_prefix:
        options += [contents.space_marker, contents.text_prefix]
    if contents.prefix_scope != "text" or contents.prefix_if_absent:
        options += [contents.prefix_scope, contents.prefix_if_absent]
    if contents.lstrip_tokens or contents.rstrip_tokens or contents.single_word_tokens:
        options += [sorted(contents.lstrip_tokens), sorted(contents.rstrip_tokens), sorted(contents.single_word_tokens)]
    digest.update(json.dumps(options).encode())
    for token_id in sorted(contents.vocab):
        token = contents.vocab[token_id]
        digest.update(struct.pack("<IQ", token_id, len(token)) + token)
    for merge in contents.merges:
        for part in (merge.left, merge.right):
            digest.update(struct.pack("<Q", len(part)) + part)
    return digest.hexdigest()


def write_json(path: pathlib.Path, value: object) -> None:
    """Writes `value` to `path` all or nothing: a failure leaves the old file and no other."""
    write_file(path, json.dumps(value, indent=1).encode())


def _dtype_of(dtype: str, vocab_size: int) -> np.dtype:
    fits_16 = vocab_size <= 1 << 16
    if dtype == "auto":
        return np.dtype(np.uint16 if fits_16 else np.uint32)
    if dtype == "uint16" and not fits_16:
        raise ValueError(f"dtype uint16 cannot hold the ids of a vocabulary of {vocab_size}")
    if dtype not in ("uint16", "uint32"):
        raise ValueError(f"dtype must be 'auto', 'uint16' or 'uint32', not {dtype!r}")
    return np.dtype(dtype)


# The way out of a folder that holds another run's dataset, finished or not.
START_AGAIN = WayOut("overwrite", True, "to start again")


class Framing(NamedTuple):
    """The ids that a shard puts before and after each document's ids (None: nothing)."""

    bos: int | None
    eot: int | None


def _framing_id(encoder: DocumentEncoder, token: str | None, option: str, place: str) -> int | None:
    if token is None:
        return None
    token_id = encoder.token_id(token)
    if token_id is None:
        raise advised(ValueError, f"the tokenizer has no token {token!r} to {place} documents with",
                      WayOut(option, None, "for none"))
    return token_id


def shard_cuts(ends: npt.NDArray[np.int64], filled: int, shard_tokens: int) -> Iterator[tuple[int, int]]:
    """Documents (where each ends, counted from the first's start) cut into runs that each go to
    one shard, the first to the open shard, which holds `filled` ids: (first, stop) per run. A
    shard closes at the first document end that brings it to `shard_tokens` ids, so every run but
    the last fills its shard."""
    first, count = 0, len(ends)
    while first < count:
        start = int(ends[first - 1]) if first else 0
        stop = min(int(np.searchsorted(ends, start + shard_tokens - filled, side="left")), count - 1) + 1
        yield first, stop
        filled += int(ends[stop - 1]) - start
        if filled >= shard_tokens:
            filled = 0
        first = stop


def framed(ids: npt.NDArray[np.uint32], offsets: npt.NDArray[np.int64], framing: Framing,
           dtype: np.dtype[Any]) -> tuple[npt.NDArray[Any], npt.NDArray[np.int64]]:
    """The ids of encoded documents (document k: ids[offsets[k]:offsets[k + 1]]) as they lie in a
    shard, of `dtype`, each after `framing.bos` and before `framing.eot` (where they are not
    None), and where each document ends."""
    added = (framing.bos is not None) + (framing.eot is not None)
    if not added:
        return ids.astype(dtype, copy=False), offsets[1:]
    count = len(offsets) - 1
    ends = offsets[1:] + added * np.arange(1, count + 1)
    starts = offsets[:-1] + added * np.arange(count)
    tokens = np.empty(len(ids) + added * count, dtype=dtype)
    kept = np.ones(len(tokens), dtype=bool)
    if framing.bos is not None:
        kept[starts] = False
    if framing.eot is not None:
        kept[ends - 1] = False
    tokens[kept] = ids
    if framing.bos is not None:
        tokens[starts] = framing.bos
    if framing.eot is not None:
        tokens[ends - 1] = framing.eot
    return tokens, ends


class _Run:
    """One call's state: the completed shards, the shard being written, and the position in the
    inputs after the last document given to a shard."""

    def __init__(self, outdir: pathlib.Path, settings: dict[str, Any], shards: list[dict[str, Any]],
                 skipped: list[list[Any]], input_documents: list[int], dtype: np.dtype, framing: Framing,
                 shard_tokens: int) -> None:
        self.outdir, self.settings, self.shards = outdir, settings, shards
        # The documents read from each input; a resumed run reads some again and counts them
        # alike, as each position holds the count of its input so far.
        self.input_documents = input_documents
        # Documents passed over, [path, line, reason], in the order met; a resumed run meets some
        # again and keeps them once.
        self.skipped = skipped
        self._skipped_keys = {(path, line) for path, line, _ in skipped}
        self.dtype, self.shard_tokens = dtype, shard_tokens
        self.framing = framing
        self.writer: ShardWriter | None = None

    def note_skipped(self, bad: list[BadInput]) -> None:
        for entry in bad:
            path = recorded_path(entry.path, self.outdir)
            if (path, entry.line) not in self._skipped_keys:
                self._skipped_keys.add((path, entry.line))
                self.skipped.append([path, entry.line, entry.reason])

    def save_progress(self, position: Position) -> None:
        write_json(self.outdir / PROGRESS, {"settings": self.settings, "shards": self.shards,
                                             "next": list(position), "skipped": self.skipped,
                                             "input_documents": self.input_documents})

    def add_batch(self, ids: npt.NDArray[np.uint32], offsets: npt.NDArray[np.int64],
                  positions: list[Position]) -> None:
        """Appends the documents of one encoded batch (document k: ids[offsets[k]:offsets[k + 1]],
        the position in the inputs after it: positions[k]), each with its end-of-text id, closing
        shards at the first document end past shard_tokens ids."""
        for input_index, read, _ in positions:
            self.input_documents[input_index] = read
        tokens, ends = framed(ids, offsets, self.framing, self.dtype)
        for first, stop in shard_cuts(ends, 0 if self.writer is None else self.writer.tokens, self.shard_tokens):
            if self.writer is None:
                self.writer = ShardWriter(self.outdir, len(self.shards), self.dtype)
            start = int(ends[first - 1]) if first else 0
            self.writer.add(tokens[start : ends[stop - 1]], ends[first:stop] - start)
            if self.writer.tokens >= self.shard_tokens:
                self.close_shard(positions[stop - 1])

    def close_shard(self, position: Position) -> None:
        if self.writer is not None:
            self.shards.append(self.writer.close())
            self.writer = None
            self.save_progress(position)


def remove_stale_shards(outdir: pathlib.Path, kept: int) -> None:
    """Removes shard files numbered from `kept` on: whole ones, and the temporary files of
    unfinished ones (".shard_00000.npy.*.tmp") that a run killed while writing them left."""
    for path in [*outdir.glob("shard_*"), *outdir.glob(".shard_*.tmp")]:
        number = path.name.lstrip(".")[len("shard_"):].split(".", 1)[0]
        if number.isdigit() and int(number) >= kept:
            path.unlink(missing_ok=True)


def _bar_extent(paths: list[pathlib.Path], position: Position) -> dict[str, int]:
    """The total and the start of an encoding bar that counts text bytes: the inputs' sizes, and
    those read before `position`, when every input is a .txt file, whose size is its text (the
    text of other kinds is smaller or larger than their files, so the bar then shows no total)."""
    if any(kind_of(path) != ".txt" for path in paths):
        return {}
    sizes = [path.stat().st_size for path in paths]
    return {"total": sum(sizes), "initial": sum(sizes[: position[0]]) + (position[2] if position[0] < len(paths) else 0)}


def remove_dataset(outdir: pathlib.Path) -> None:
    """Removes what a run of either encoding call leaves in `outdir`, finished or not: its shards
    (and their temporary files), manifest, progress and cluster parts; other files stay."""
    remove_stale_shards(outdir, 0)
    for name in (MANIFEST, PROGRESS):
        (outdir / name).unlink(missing_ok=True)
    shutil.rmtree(outdir / PARTS, ignore_errors=True)


class Job(NamedTuple):
    """A dataset to encode: the input files in order, the shards' dtype and the ids around each
    document, the
    text of the lines that separate documents of .txt inputs, the output folder and the settings
    recorded in the manifest (a finished dataset is the same only when they are)."""

    paths: list[pathlib.Path]
    dtype: np.dtype[Any]
    framing: Framing
    separator: str
    folder: pathlib.Path
    settings: dict[str, Any]


def recorded_path(path: pathlib.Path, folder: pathlib.Path) -> str:
    """How the manifest names an input: relative to the output folder, so that a corpus and its
    shards moved together still name each other, and no machine's absolute paths are stored."""
    return os.path.relpath(path.resolve(), folder.resolve())


def input_identity(path: pathlib.Path, folder: pathlib.Path) -> dict[str, Any]:
    """What tells an input file from an edited one: its path (relative to the output `folder`),
    size and modification time (an edit in place changes the time even when it keeps the size)."""
    status = path.stat()
    return {"path": recorded_path(path, folder), "bytes": status.st_size, "mtime_ns": status.st_mtime_ns}


def _same_input(folder: pathlib.Path, old: str | None, new: str) -> bool:
    """Whether two recorded paths name one file; a run begun before paths were recorded relative
    to the output folder recorded them absolute, which `folder / old` keeps as they are."""
    return old is not None and (folder / old).resolve() == (folder / new).resolve()


def changed_settings(folder: pathlib.Path, saved: dict[str, Any], settings: dict[str, Any],
                     read: Container[int]) -> str | None:
    """What differs between the settings of an unfinished run in `folder` and this one's, in
    words; None when nothing does. The inputs numbered in `read` (those the run has read from)
    must be unchanged; the others may have been edited since."""
    old_inputs, new_inputs = saved.get("inputs") or [], settings["inputs"]
    for index, (old, new) in enumerate(zip(old_inputs, new_inputs)):
        if not _same_input(folder, old.get("path"), new["path"]):
            return f"the inputs are other files ({new['path']} where it read {old.get('path')})"
        if index not in read:
            continue
        if old.get("bytes") != new["bytes"]:
            return f"{new['path']} changed size ({old.get('bytes')} bytes, now {new['bytes']})"
        if old.get("mtime_ns") != new["mtime_ns"]:
            return f"{new['path']} was modified after the run began"
    if len(old_inputs) != len(new_inputs):
        return f"the run read {len(old_inputs)} input files, this one {len(new_inputs)}"
    if saved.get("tokenizer") != settings["tokenizer"]:
        return "the tokenizer differs"
    # Runs begun before the separator was an option of its own cut .txt inputs at the eot text.
    saved = {"separator": saved.get("eot") or DEFAULT_EOT, **saved}
    options = sorted(key for key in settings if key not in ("inputs", "tokenizer") and saved.get(key) != settings[key])
    return "the options differ: " + ", ".join(options) if options else None


def check_resumable(folder: pathlib.Path, saved: dict[str, Any], settings: dict[str, Any],
                    read: Container[int]) -> None:
    """ValueError unless an unfinished run of `saved` settings, which has read from the inputs
    numbered in `read`, can be finished with `settings`."""
    difference = changed_settings(folder, saved, settings, read)
    if difference is not None:
        raise advised(ValueError, f"cannot resume in {folder}: the inputs, the tokenizer or the options differ from "
                                  f"the unfinished run's ({difference})", START_AGAIN)


def check_shards(folder: pathlib.Path, shards: list[dict[str, Any]], dtype: np.dtype[Any]) -> None:
    """ValueError when a shard that a run recorded as complete is not whole on disk."""
    for shard in shards:
        problem = whole_shard_problem(folder, shard, dtype)
        if problem is not None:
            raise advised(ValueError, f"cannot resume in {folder}: {problem}", START_AGAIN)


def plan(encoder: DocumentEncoder, inputs: _Path | Sequence[_Path], outdir: _Path, *, shard_tokens: int, dtype: str,
         bos: str | None, eot: str | None, separator: str, text_field: str, skip_bad: bool) -> Job:
    """The checked arguments of a dataset encoding, with the output folder made."""
    if shard_tokens < 1:
        raise ValueError(f"shard_tokens must be at least 1, not {shard_tokens}")
    if not separator or any(character in separator for character in "\r\n"):
        raise ValueError(f"separator must be the text of one line, not {separator!r}")
    paths = expand_inputs(inputs)
    array_dtype = _dtype_of(dtype, encoder.vocab_size)
    framing = Framing(_framing_id(encoder, bos, "bos", "begin"), _framing_id(encoder, eot, "eot", "end"))
    folder = pathlib.Path(outdir)
    settings = {
        "dtype": array_dtype.name, "eot_id": framing.eot, "bos_id": framing.bos,
        "tokenizer": {"sha256": fingerprint(encoder.contents), "vocab_size": encoder.vocab_size},
        "inputs": [input_identity(path, folder) for path in paths],
        "shard_tokens": shard_tokens, "text_field": text_field, "eot": eot, "bos": bos, "separator": separator,
        "skip_bad": skip_bad,
    }
    folder.mkdir(parents=True, exist_ok=True)
    return Job(paths, array_dtype, framing, separator, folder, settings)


def finished_dataset(job: Job, resume: bool) -> dict[str, Any] | None:
    """The manifest of the dataset already in the output folder when `resume` asks for it and it
    was made with the same settings, None when the folder holds none. FileError when it
    holds another, or the same without `resume`."""
    manifest_path = job.folder / MANIFEST
    if not manifest_path.exists():
        return None
    manifest: dict[str, Any] = json.loads(manifest_path.read_text(encoding="utf-8"))
    if resume and {key: manifest.get(key) for key in job.settings} == job.settings:
        check_shards(job.folder, manifest["shards"], job.dtype)
        return manifest
    raise advised(FileError, f"{job.folder} already holds a dataset ({MANIFEST})",
                  WayOut("overwrite", True, "to replace it"), errno=errno.EEXIST, filename=str(job.folder))


def write_manifest(job: Job, shards: list[dict[str, Any]], skipped: list[list[Any]],
                   input_documents: list[int]) -> dict[str, Any]:
    """Writes the manifest, which makes the folder a whole dataset, and returns it."""
    manifest = {**job.settings, "shards": shards, "input_documents": input_documents, "skipped": len(skipped),
                "skipped_examples": [f"{path}:{line}: {reason}" for path, line, reason in skipped[:10]]}
    write_json(job.folder / MANIFEST, manifest)
    return manifest


def encode_dataset(encoder: DocumentEncoder, inputs: _Path | Sequence[_Path], outdir: _Path, *, shard_tokens: int,
                   dtype: str, bos: str | None, eot: str | None, separator: str, text_field: str,
                   num_threads: int | None, resume: bool, overwrite: bool, skip_bad: bool,
                   progress: bool = False) -> dict[str, Any]:
    threads = thread_count(num_threads)
    if resume and overwrite:
        raise ValueError("resume and overwrite exclude each other: resume finishes a run, overwrite starts again")
    job = plan(encoder, inputs, outdir, shard_tokens=shard_tokens, dtype=dtype, bos=bos, eot=eot, separator=separator,
               text_field=text_field, skip_bad=skip_bad)
    with folder_lock(job.folder):
        if overwrite:
            remove_dataset(job.folder)
        return _encode_locked(encoder, job, threads, resume, progress)


def _encode_locked(encoder: DocumentEncoder, job: Job, threads: int, resume: bool, progress: bool) -> dict[str, Any]:
    done = finished_dataset(job, resume)
    if done is not None:
        return done
    folder, settings, paths = job.folder, job.settings, job.paths
    progress_path = folder / PROGRESS
    shards: list[dict[str, Any]] = []
    skipped: list[list[Any]] = []
    input_documents = [0] * len(paths)
    position: Position = (0, 0, 0)
    if progress_path.exists():
        if not resume:
            raise advised(FileError, f"{folder} holds an unfinished dataset ({PROGRESS})",
                          WayOut("resume", True, "to finish it"), START_AGAIN, errno=errno.EEXIST, filename=str(folder))
        unfinished = json.loads(progress_path.read_text(encoding="utf-8"))
        position = (unfinished["next"][0], unfinished["next"][1], unfinished["next"][2])
        # The inputs before the position, and the one it lies in unless at its start, were read.
        check_resumable(folder, unfinished["settings"], settings, range(position[0] + (position[1:] != (0, 0))))
        shards, skipped = unfinished["shards"], unfinished["skipped"]
        input_documents = unfinished.get("input_documents", input_documents)
        check_shards(folder, shards, job.dtype)
    elif (folder / PARTS).exists():
        raise advised(FileError, f"{folder} holds an unfinished dataset of vellumkit.distributed.encode_dataset "
                                 f"({PARTS}); finish it there with resume=True", START_AGAIN, errno=errno.EEXIST,
                      filename=str(folder))
    elif any(folder.glob("shard_*")):
        raise advised(FileError, f"{folder} holds shards but no {PROGRESS} to resume from", START_AGAIN,
                      errno=errno.EEXIST, filename=str(folder))
    remove_stale_shards(folder, len(shards))

    run = _Run(folder, settings, shards, skipped, input_documents, job.dtype, job.framing, settings["shard_tokens"])
    run.save_progress(position)
    text_field, skip_bad = settings["text_field"], settings["skip_bad"]
    batches = EncodedBatches(encoder, lambda: reading_plan(paths, position, text_field, job.separator, skip_bad),
                             threads, text_field, job.separator, skip_bad)
    # Text read, with documents and tokens per second beside it.
    bar = progress_bar(progress, unit="B", unit_scale=True, desc="encoding", **_bar_extent(paths, position))
    documents_done = tokens_done = 0  # by this call
    try:
        for batch in batches:
            run.note_skipped(batch.bad)
            run.add_batch(batch.ids, batch.offsets, batch.after)
            if bar is not None:
                bar.update(batch.size)
                elapsed = bar.format_dict["elapsed"] or 1e-9
                documents_done += len(batch.after)
                tokens_done += len(batch.ids)
                bar.set_postfix_str(f"{documents_done / elapsed:,.0f} docs/s, {tokens_done / elapsed:,.0f} tokens/s",
                                    refresh=False)
        run.close_shard((len(paths), 0, 0))
    except BaseException:
        if run.writer is not None:
            run.writer.abandon()
        raise
    finally:
        batches.close()
        if bar is not None:
            bar.close()
    manifest = write_manifest(job, run.shards, run.skipped, run.input_documents)
    progress_path.unlink()
    return manifest


__all__ = ["encode_dataset", "fingerprint"]
