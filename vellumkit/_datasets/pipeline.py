"""Reading and encoding the documents of a dataset's inputs, batch by batch, in a pipeline of
threads: .txt and plain .jsonl inputs are read by the engine as it encodes them; the texts of
compressed JSON lines and Parquet inputs are read on one thread while the batch before is encoded
on another (the engine releases the interpreter lock and runs on all the threads asked for); so
the caller's writing of a batch overlaps with the encoding of the next."""

import pathlib
import queue
import threading
from collections.abc import Callable, Iterator
from typing import Any, Generic, NamedTuple, TypeVar

import numpy as np
import numpy.typing as npt

from vellumkit._datasets.documents import (BadInput, documents, invalid_utf8, json_line_document, kind_of, line_at,
                                  missing_field)
from vellumkit._datasets.encoder import DocumentEncoder

# Text handed to one native batch call (characters of texts, bytes of the lines or documents that
# the engine reads): enough to keep all cores busy, little enough to bound memory.
BATCH_SIZE = 4 << 20

# A place in the inputs: (input index, documents of it read, and for an input the engine reads the
# byte offset where its reading resumes; 0 for others).
Position = tuple[int, int, int]


class _Texts(NamedTuple):
    """Documents read as texts: the texts, the position after each, and the unreadable documents
    passed over since the last batch (none unless skipping them)."""

    texts: list[str]
    after: list[Position]
    bad: list[BadInput]


class _NativeFile(NamedTuple):
    """A .txt or plain .jsonl input, read and encoded by the engine a run of documents at a time
    from `start`."""

    path: pathlib.Path
    kind: str
    start: Position


# The kinds of input that the engine reads as it encodes them.
_NATIVE_KINDS = (".txt", ".jsonl")


def reading_plan(paths: list[pathlib.Path], position: Position, text_field: str, separator: str,
                 skip_bad: bool) -> Iterator[_Texts | _NativeFile]:
    """What to encode from `position` on, in input order: each .txt and plain .jsonl input as a
    whole, the documents of other inputs in batches of about BATCH_SIZE characters."""
    bad: list[BadInput] | None = [] if skip_bad else None
    texts: list[str] = []
    after: list[Position] = []
    chars = 0
    for input_index in range(position[0], len(paths)):
        path = paths[input_index]
        start = position if input_index == position[0] else (input_index, 0, 0)
        kind = kind_of(path)
        if kind in _NATIVE_KINDS:
            if texts or bad:
                yield _Texts(texts, after, bad[:] if bad else [])
                texts, after, chars = [], [], 0
                if bad:
                    bad.clear()
            yield _NativeFile(path, kind or "", start)
            continue
        for read, text in enumerate(documents(path, text_field=text_field, eot_token=separator, skipped=bad), start=1):
            if read <= start[1]:
                continue
            texts.append(text)
            after.append((input_index, read, 0))
            chars += len(text)
            if chars >= BATCH_SIZE:
                yield _Texts(texts, after, bad[:] if bad else [])
                texts, after, chars = [], [], 0
                if bad:
                    bad.clear()
    yield _Texts(texts, after, bad or [])


_Item = TypeVar("_Item")


class Prefetched(Generic[_Item]):
    """The items of an iterator, made on a thread of their own a step ahead of their use. An
    exception of the iterator is raised where the items are used; `close` stops the thread."""

    def __init__(self, make: Callable[[], Iterator[_Item]], name: str) -> None:
        self._queue: queue.Queue[tuple[str, Any]] = queue.Queue(maxsize=1)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._produce, args=(make,), name=name, daemon=True)
        self._thread.start()

    def _put(self, entry: tuple[str, Any]) -> bool:
        while not self._stop.is_set():
            try:
                self._queue.put(entry, timeout=0.05)
                return True
            except queue.Full:
                continue
        return False

    def _produce(self, make: Callable[[], Iterator[_Item]]) -> None:
        try:
            for item in make():
                if not self._put(("item", item)):
                    return
            self._put(("end", None))
        except BaseException as error:  # handed to the consumer, which raises it
            self._put(("error", error))

    def __iter__(self) -> Iterator[_Item]:
        while True:
            kind, value = self._queue.get()
            if kind == "end":
                return
            if kind == "error":
                raise value
            yield value

    def close(self) -> None:
        self._stop.set()
        self._thread.join()


class Encoded(NamedTuple):
    """A batch of encoded documents (document k: ids[offsets[k]:offsets[k + 1]]), the position in
    the inputs after each, the unreadable documents passed over with it, and the size of its text
    (bytes of what the engine reads, characters of other texts)."""

    ids: npt.NDArray[np.uint32]
    offsets: npt.NDArray[np.int64]
    after: list[Position]
    bad: list[BadInput]
    size: int


class EncodedBatches:
    """The encoded batches of a reading plan, made in a pipeline: what is read as texts is read on
    one thread while the batch before is encoded on another (the engine releases the interpreter
    lock and runs on all the threads asked for), so that the caller's writing of a batch overlaps
    with the encoding of the next. .txt and plain .jsonl inputs are read by the engine as it
    encodes them."""

    def __init__(self, encoder: DocumentEncoder, make: Callable[[], Iterator[_Texts | _NativeFile]], threads: int,
                 text_field: str, separator: str, skip_bad: bool) -> None:
        self._read = Prefetched(make, "vellumkit-read")
        self._encoded = Prefetched(lambda: self._encode(encoder, threads, text_field, separator, skip_bad),
                                   "vellumkit-encode")

    def _encode(self, encoder: DocumentEncoder, threads: int, text_field: str, separator: str,
                skip_bad: bool) -> Iterator[Encoded]:
        for item in self._read:
            if isinstance(item, _NativeFile):
                if item.kind == ".txt":
                    yield from _encoded_text_file(encoder, item, threads, separator, skip_bad)
                else:
                    yield from _encoded_json_lines(encoder, item, threads, text_field, skip_bad)
            elif item.texts or item.bad:
                batch = encoder.encode_batch(item.texts, threads)
                yield Encoded(batch.ids, batch.offsets, item.after, item.bad, sum(map(len, item.texts)))

    def __iter__(self) -> Iterator[Encoded]:
        return iter(self._encoded)

    def close(self) -> None:
        """Stops both threads (the encoding first: it consumes what is read)."""
        self._encoded.close()
        self._read.close()


def _passed_over(bad: list[BadInput], skip_bad: bool) -> list[BadInput]:
    """`bad` when unreadable documents are skipped; otherwise the first is raised."""
    if bad and not skip_bad:
        raise bad[0]
    return bad


def _positions_after(input_index: int, read: int, resume_offsets: npt.NDArray[np.int64]) -> list[Position]:
    """The position after each document of a run, the first of which is document `read` + 1."""
    return [(input_index, read + k, int(resume)) for k, resume in enumerate(resume_offsets.tolist(), start=1)]


def _encoded_text_file(encoder: DocumentEncoder, item: _NativeFile, threads: int, separator: str,
                       skip_bad: bool) -> Iterator[Encoded]:
    input_index, read, offset = item.start
    while True:
        run = encoder.encode_text_documents(item.path, offset, BATCH_SIZE, separator, threads)
        bad = _passed_over([invalid_utf8(item.path, at) for at in run.invalid_offsets], skip_bad)
        after = _positions_after(input_index, read, run.resume_offsets)
        read += len(after)
        if after or bad:
            yield Encoded(run.ids, run.offsets, after, bad, run.size)
        if run.next_offset == offset:  # the end of the file
            return
        offset = run.next_offset


def _encoded_json_lines(encoder: DocumentEncoder, item: _NativeFile, threads: int, text_field: str,
                        skip_bad: bool) -> Iterator[Encoded]:
    """The documents of a plain JSON lines file. The engine parses strict JSON; a line it cannot
    parse ends its run and is read here by Python's json module, which also takes non-finite
    numbers and names what is wrong with a line that is not JSON."""
    input_index, read, offset = item.start
    line = line_at(item.path, offset)
    while True:
        run = encoder.encode_json_lines(item.path, offset, line, BATCH_SIZE, text_field, threads)
        bad = _passed_over([missing_field(item.path, number, text_field) for number in run.missing_lines], skip_bad)
        after = _positions_after(input_index, read, run.resume_offsets)
        read += len(after)
        if after or bad:
            yield Encoded(run.ids, run.offsets, after, bad, run.size)
        if run.unparsed is not None:
            document = json_line_document(item.path, run.unparsed[0], run.unparsed[1], text_field)
            if isinstance(document, BadInput):
                yield Encoded(np.empty(0, np.uint32), np.zeros(1, np.int64), [], _passed_over([document], skip_bad), 0)
            else:
                batch = encoder.encode_batch([document], 1)
                read += 1
                yield Encoded(batch.ids, batch.offsets, [(input_index, read, run.next_offset)], [], len(document))
        if run.next_offset == offset:  # the end of the file
            return
        offset, line = run.next_offset, run.next_line
