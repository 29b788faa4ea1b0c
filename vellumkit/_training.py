"""Counting a training source into a trainer and training on it, with progress bars when tqdm
is installed.

A source is a path (a file, or a directory whose files are read in name order), an iterable of
paths (`os.PathLike` items such as `pathlib.Path`), or an iterable of texts (`str` items: a list,
a generator, a dataset column). A plain `str` is a path, never a text. Files are counted by the
native file counting (segments cut at end-of-text markers, counted on all cores); texts through
a word counter.
"""

import errno
import itertools
import os
import pathlib
from collections.abc import Iterable, Iterator, Sequence, Sized
from contextlib import nullcontext
from typing import Any, ContextManager

from vellumkit._errors import FileError, warn_caller
from vellumkit._io.progress import progress_bar
from vellumkit._lib import BpeTrainer_Character_CharIdx, BpeTrainer_u8_Idx, PreTokenizer, WordCounter

Source = str | os.PathLike[str] | Iterable[str] | Iterable[os.PathLike[str]]
Trainer = BpeTrainer_u8_Idx | BpeTrainer_Character_CharIdx


def _files_of(path: pathlib.Path) -> list[pathlib.Path]:
    if path.is_dir():
        return sorted(item for item in path.rglob("*") if item.is_file())
    if not path.is_file():
        raise FileError(f"training source {os.fspath(path)!r} is neither a file nor a directory", errno.ENOENT,
                        os.fspath(path))
    return [path]


def resolve_source(source: Source) -> tuple[list[pathlib.Path] | None, Iterable[str]]:
    """(the files of a path source, or None) and, for a text source, its texts."""
    if isinstance(source, (str, os.PathLike)):
        return _files_of(pathlib.Path(source)), ()
    items = iter(source)
    first = next(items, None)
    if first is None:
        return None, ()
    rest = itertools.chain([first], items)
    if isinstance(first, os.PathLike):
        return [file for path in rest for file in _files_of(pathlib.Path(path))], ()  # type: ignore[arg-type]
    if not isinstance(first, str):
        raise TypeError(f"a training source yields texts (str) or paths (os.PathLike), not {type(first).__name__}")
    return None, rest  # type: ignore[return-value]


def _texts_counted(texts: Iterable[str], bar: Any) -> Iterator[str]:
    for text in texts:
        bar.update(1)
        yield text


def _count_files(pre_tokenizer: PreTokenizer, files: list[pathlib.Path], bar: Any) -> dict[str, int]:
    totals: dict[str, int] = {}
    for path in files:
        words = pre_tokenizer.get_words_from_file(path)
        if totals:
            for word, count in words.items():
                totals[word] = totals.get(word, 0) + count
        else:
            totals = words
        if bar is not None:
            bar.update(path.stat().st_size)
    return totals


def _counted(pre_tokenizer: PreTokenizer, source: Source, progress: bool) -> dict[str, int] | WordCounter:
    """The words of `source`: of its files (counted whole on all cores) as a dict, of its texts in
    a word counter."""
    files, texts = resolve_source(source)
    if files is not None:
        bar = progress_bar(progress, total=sum(path.stat().st_size for path in files), unit="B",
                           unit_scale=True, desc="counting words")
        with bar if bar is not None else nullcontext():
            return _count_files(pre_tokenizer, files, bar)
    total = len(source) if isinstance(source, Sized) else None
    bar = progress_bar(progress, total=total, unit=" texts", desc="counting words")
    counter = pre_tokenizer.word_counter()
    with bar if bar is not None else nullcontext():
        counter.add_source(texts if bar is None else _texts_counted(texts, bar))
    return counter


def count_source(trainer: Trainer, pre_tokenizer: PreTokenizer, source: Source, progress: bool) -> None:
    counted = _counted(pre_tokenizer, source, progress)
    if isinstance(counted, dict):
        trainer.add_words(list(counted.items()))
    else:
        trainer.add_word_counter(counted)


def word_counts(pre_tokenizer: PreTokenizer, source: Source, progress: bool) -> dict[str, int]:
    """How many times `pre_tokenizer` finds each word in `source` (as `train` counts them)."""
    counted = _counted(pre_tokenizer, source, progress)
    return counted if isinstance(counted, dict) else counted.words()


class FewerTokens(UserWarning):
    """Training made fewer tokens than asked for: the corpus had no more pairs to merge."""


def _refuse_size(vocab_size: int, base: int, what: str) -> ValueError:
    return ValueError(f"a vocabulary of {vocab_size} tokens cannot be trained: training starts from {base} ({what})")


def check_vocab_size(vocab_size: int, byte_specials: Sequence[str] | None) -> None:
    """Refuses, before counting, a vocabulary size that training cannot honour: not an int
    (TypeError), or (ValueError) fewer tokens than a byte trainer with the special tokens
    `byte_specials` starts from (the 256 bytes and those), or than one token when the trainer's
    start is not known yet (None: a Unicode trainer, whose characters come from the corpus)."""
    if isinstance(vocab_size, bool) or not isinstance(vocab_size, int):
        raise TypeError(f"vocab_size must be an int, not {type(vocab_size).__name__}")
    base = None if byte_specials is None else 256 + len(set(byte_specials))
    if base is not None and vocab_size < base:
        specials = base - 256
        raise _refuse_size(vocab_size, base, f"the 256 bytes and {specials} special token{'s' * (specials != 1)}")
    if vocab_size < 1:
        raise ValueError(f"a vocabulary of {vocab_size} tokens cannot be trained")


def train(trainer: Trainer, vocab_size: int, progress: bool, min_frequency: int = 0) -> bool:
    """Trains up to `vocab_size` tokens or until no pair is left. With a bar or a minimum
    frequency the merges are made one step at a time, which gives the same merges as one
    `train_until` (both apply the best pair of one pair count, taken once). Training stops at
    the first merge of a pair counted fewer than `min_frequency` times (best counts never rise
    from one merge to the next); the result says whether one was made, for the caller to drop.
    ValueError when the trainer already holds more than `vocab_size` tokens; a FewerTokens
    warning when the pairs run out first."""
    start = trainer.vocab_size()
    if vocab_size < start:
        raise _refuse_size(vocab_size, start, "the tokens the trainer holds before its first merge")
    bar = progress_bar(progress and vocab_size > start, total=vocab_size, initial=start, unit=" tokens", desc="merging")
    if bar is None and min_frequency <= 1:
        if vocab_size > start:
            trainer.train_until(vocab_size)
        _warn_if_short(trainer.vocab_size(), vocab_size)
        return False
    context: ContextManager[Any] = bar if bar is not None else nullcontext()
    with context:
        trainer.init_training()
        size = start
        while size < vocab_size:
            try:
                size = trainer.step()
            except RuntimeError as error:
                if getattr(error, "kind", None) != "train_step":  # no pair is left to merge
                    raise
                break
            if bar is not None:
                bar.update(1)
            if (trainer.last_merge_freq or 0) < min_frequency:
                return True
    _warn_if_short(trainer.vocab_size(), vocab_size)
    return False


def _warn_if_short(made: int, vocab_size: int) -> None:
    if made < vocab_size:
        warn_caller(FewerTokens(f"the corpus has no more pairs to merge: {made} tokens, not {vocab_size}"))
