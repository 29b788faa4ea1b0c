"""One long call interrupted by SIGINT, run in a child process by test_interrupts.py.

`python interrupted_calls.py NAME DIRECTORY` makes an input in DIRECTORY large enough for the
call named NAME to take over a second, runs the call once uninterrupted for the reference, then
again with SIGINT sent half a second in, then lets the same object finish the work. It prints one
JSON object: the seconds from the signal to KeyboardInterrupt, whether the finished work equals
the reference, and the notes on the KeyboardInterrupt.
"""

import itertools
import json
import os
import pathlib
import random
import re
import signal
import sys
import threading
import time
from collections.abc import Callable
from typing import Any

import numpy as np

from vellumkit import BpeTrainer_u8_Idx, PreTokenizer, Tokenizer

SIGNAL_DELAY = 0.5
LONG_ENOUGH = 1.5  # seconds the uninterrupted call must take, so that the signal lands inside it
# A word pattern that looks ahead of every letter: slow enough that inputs of a few tens of
# megabytes keep a call busy for seconds.
SLOW_PATTERN = r" ?(?:\p{L}(?=[^\n]{0,64}))+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+"

_random = random.Random(7)
_WORDS = ["".join(chr(_random.randrange(97, 123)) for _ in range(_random.randrange(2, 9))) for _ in range(40_000)]


def english_lines(count: int) -> list[str]:
    return [" ".join(_random.choice(_WORDS) for _ in range(30)) for _ in range(count)]


def cjk_lines(count: int) -> list[str]:
    return ["".join(chr(_random.randrange(0x4E00, 0x4E00 + 3000)) for _ in range(200)) for _ in range(count)]


def write_lines(path: pathlib.Path, lines: list[str], repeat: int) -> pathlib.Path:
    block = "\n".join(lines) + "\n"
    with open(path, "w", encoding="utf-8") as file:
        for _ in range(repeat):
            file.write(block)
    return path


class Interrupted(Exception):
    pass


def interrupt(call: Callable[[], Any]) -> tuple[float, list[str]]:
    """Runs `call` with SIGINT sent SIGNAL_DELAY seconds in: the reaction time and the notes."""
    timer = threading.Timer(SIGNAL_DELAY, os.kill, (os.getpid(), signal.SIGINT))
    start = time.perf_counter()
    timer.start()
    try:
        call()
    except KeyboardInterrupt as error:
        return time.perf_counter() - start - SIGNAL_DELAY, list(getattr(error, "__notes__", []))
    finally:
        timer.cancel()
        timer.join()
    raise Interrupted("the call ended before the signal")


def long_enough(make: Callable[[int], Any], run: Callable[[Any], Any]) -> tuple[Any, Any]:
    """(input, reference result): `make(scale)` grown until `run(input)` takes LONG_ENOUGH."""
    scale = 1
    for _ in range(5):
        data = make(scale)
        start = time.perf_counter()
        reference = run(data)
        took = time.perf_counter() - start
        if took >= LONG_ENOUGH:
            return data, reference
        scale *= min(8, max(2, int(LONG_ENOUGH * 1.2 / max(took, 1e-3)) + 1))
    raise SystemExit(f"{sys.argv[1]}: could not make the call last {LONG_ENOUGH} s")


def train_until(directory: pathlib.Path) -> dict[str, Any]:
    # Random words merge for a long time before the pairs run out.
    def make(scale: int) -> list[tuple[str, int]]:
        return [("".join(chr(_random.randrange(97, 123)) for _ in range(_random.randrange(4, 14))),
                 _random.randrange(1, 50)) for _ in range(160_000 * scale)]

    def trained(words: list[tuple[str, int]]) -> BpeTrainer_u8_Idx:
        trainer = BpeTrainer_u8_Idx([])
        trainer.add_words(words)
        trainer.train_until(10**7)
        return trainer

    words, reference = long_enough(make, trained)
    trainer = BpeTrainer_u8_Idx([])
    trainer.add_words(words)
    reaction, notes = interrupt(lambda: trainer.train_until(10**7))
    stopped_at = trainer.vocab_size()
    trainer.train_until(10**7)
    same = trainer.get_vocab().items() == reference.get_vocab().items()
    return {"reaction": reaction, "notes": notes, "same": same and 256 < stopped_at < reference.vocab_size()}


def get_words_from_file(directory: pathlib.Path) -> dict[str, Any]:
    pre_tokenizer = PreTokenizer([], pat_str=SLOW_PATTERN)
    lines = english_lines(20_000)
    count = lambda path: pre_tokenizer.get_words_from_file(path, chunk_size=1 << 18)  # noqa: E731
    path, reference = long_enough(lambda scale: write_lines(directory / "words.txt", lines, 4 * scale), count)
    reaction, notes = interrupt(lambda: count(path))
    return {"reaction": reaction, "notes": notes, "same": count(path) == reference}


def select_unicode_bigrams_from_file(directory: pathlib.Path) -> dict[str, Any]:
    pre_tokenizer = PreTokenizer([])
    lines = cjk_lines(20_000)

    def select(path: pathlib.Path) -> tuple[list[str], int]:
        selection = pre_tokenizer.select_unicode_bigrams_from_file(path, chunk_size=1 << 18, min_freq=1)
        return selection.bigrams, selection.cutoff_freq

    path, reference = long_enough(lambda scale: write_lines(directory / "cjk.txt", lines, 4 * scale), select)
    reaction, notes = interrupt(lambda: select(path))
    return {"reaction": reaction, "notes": notes, "same": select(path) == reference}


def slow_tokenizer() -> Tokenizer:
    return Tokenizer.train(english_lines(2_000), 2_000, pat_str=SLOW_PATTERN, progress=False)


def encode_file(directory: pathlib.Path) -> dict[str, Any]:
    encoder = slow_tokenizer()
    lines = english_lines(20_000)
    path, reference = long_enough(lambda scale: write_lines(directory / "encode.txt", lines, 2 * scale),
                                  lambda path: encoder.encode_file(path, num_chunks=16))
    reaction, notes = interrupt(lambda: encoder.encode_file(path, num_chunks=16))
    return {"reaction": reaction, "notes": notes, "same": np.array_equal(encoder.encode_file(path, num_chunks=16), reference)}


def encode(directory: pathlib.Path) -> dict[str, Any]:
    encoder = slow_tokenizer()
    lines = english_lines(20_000)
    text, reference = long_enough(lambda scale: "\n".join(lines * scale), encoder.encode_to_numpy)
    reaction, notes = interrupt(lambda: encoder.encode_to_numpy(text))
    return {"reaction": reaction, "notes": notes, "same": np.array_equal(encoder.encode_to_numpy(text), reference)}


def encode_batch(directory: pathlib.Path) -> dict[str, Any]:
    encoder = slow_tokenizer()
    lines = english_lines(20_000)
    texts, reference = long_enough(lambda scale: lines * scale, lambda texts: encoder.encode_batch_to_numpy(texts))
    reaction, notes = interrupt(lambda: encoder.encode_batch_to_numpy(texts))
    again = encoder.encode_batch_to_numpy(texts)
    same = np.array_equal(again.ids, reference.ids) and np.array_equal(again.offsets, reference.offsets)
    return {"reaction": reaction, "notes": notes, "same": same}


def get_words(directory: pathlib.Path) -> dict[str, Any]:
    pre_tokenizer = PreTokenizer([], pat_str=SLOW_PATTERN)
    lines = english_lines(20_000)
    text, reference = long_enough(lambda scale: "\n".join(lines * scale), pre_tokenizer.get_words)
    reaction, notes = interrupt(lambda: pre_tokenizer.get_words(text))
    return {"reaction": reaction, "notes": notes, "same": pre_tokenizer.get_words(text) == reference}


def counter_call(method: str, make: Callable[[list[str], int], Any]) -> Callable[[pathlib.Path], dict[str, Any]]:
    """A WordCounter method that counts all of its input or nothing: interrupted, the counter
    keeps only what it held before."""

    def run(directory: pathlib.Path) -> dict[str, Any]:
        pre_tokenizer = PreTokenizer([], pat_str=SLOW_PATTERN)
        lines = english_lines(20_000)

        def fresh() -> Any:
            counter = pre_tokenizer.word_counter()
            counter.add_text("earlier counts")
            return counter

        def counted(data: Any) -> Any:
            counter = fresh()
            getattr(counter, method)(data)
            return counter.words()

        data, reference = long_enough(lambda scale: make(lines, scale), counted)
        counter = fresh()
        reaction, notes = interrupt(lambda: getattr(counter, method)(data))
        untouched = counter.words() == {"earlier": 1, " counts": 1}
        getattr(counter, method)(data)
        return {"reaction": reaction, "notes": notes, "same": untouched and counter.words() == reference}

    return run


def add_source(directory: pathlib.Path, prefetch: int) -> dict[str, Any]:
    pre_tokenizer = PreTokenizer([], pat_str=SLOW_PATTERN)
    lines = english_lines(20_000)

    def counted(texts: list[str]) -> Any:
        counter = pre_tokenizer.word_counter()
        counter.add_source(texts, max_bytes=1 << 22, prefetch=prefetch)
        return counter.words()

    texts, reference = long_enough(lambda scale: lines * 2 * scale, counted)
    counter = pre_tokenizer.word_counter()
    reaction, notes = interrupt(lambda: counter.add_source(iter(texts), max_bytes=1 << 22, prefetch=prefetch))
    held = [int(found.group(1)) for note in notes if (found := re.search(r"holds the first (\d+) texts", note))]
    if len(held) != 1:
        return {"reaction": reaction, "notes": notes, "same": False}
    counter.add_source(itertools.islice(texts, held[0], None), max_bytes=1 << 22, prefetch=prefetch)
    return {"reaction": reaction, "notes": notes, "same": counter.words() == reference}


def tokenizer_train(directory: pathlib.Path) -> dict[str, Any]:
    lines = english_lines(20_000)

    def train(path: pathlib.Path) -> Tokenizer:
        return Tokenizer.train(path, 30_000, pat_str=SLOW_PATTERN, progress=False)

    path, reference = long_enough(lambda scale: write_lines(directory / "train.txt", lines, scale), train)
    reaction, notes = interrupt(lambda: train(path))
    return {"reaction": reaction, "notes": notes, "same": train(path) == reference}


CALLS: dict[str, Callable[[pathlib.Path], dict[str, Any]]] = {
    "train_until": train_until,
    "get_words_from_file": get_words_from_file,
    "select_unicode_bigrams_from_file": select_unicode_bigrams_from_file,
    "encode_file": encode_file,
    "encode": encode,
    "encode_batch": encode_batch,
    "get_words": get_words,
    "add_text": counter_call("add_text", lambda lines, scale: "\n".join(lines * scale)),
    "add_batch": counter_call("add_batch", lambda lines, scale: lines * 2 * scale),
    "add_source prefetch=0": lambda directory: add_source(directory, 0),
    "add_source prefetch=1": lambda directory: add_source(directory, 1),
    "Tokenizer.train": tokenizer_train,
}

if __name__ == "__main__":
    print(json.dumps(CALLS[sys.argv[1]](pathlib.Path(sys.argv[2]))))
