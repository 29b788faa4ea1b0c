"""No Tokenizer method goes through temporary files: building, pickling, encoding and saving work
from memory and write only the paths they are given, so they work on read-only or full temporary
folders and leave nothing behind when interrupted."""

import pickle
import tempfile

import numpy as np
import pytest

from vellumkit import Tokenizer

EOT = "<|endoftext|>"
TEXTS = ["hello world, hello tokenizer", f"the quick brown fox{EOT} jumps over the lazy dog", "토토 데이트 東京 しない",
         "    indented code = 1234567;\n\n", "naïve café 👍🏽"] * 4
TEMPFILE_FUNCTIONS = ["mkstemp", "mkdtemp", "mktemp", "TemporaryDirectory", "NamedTemporaryFile", "TemporaryFile",
                      "SpooledTemporaryFile"]


class Saved:
    """A small byte tokenizer in every file format, and a text file to encode."""

    def __init__(self, folder):
        tokenizer = Tokenizer.train(TEXTS, 300, special_tokens=[EOT], progress=False)
        self.vocab, self.merges = folder / "vocab.json", folder / "merges.txt"
        tokenizer.save_files(self.vocab, self.merges)
        self.hf = folder / "tokenizer.json"
        tokenizer.save_hf(self.hf)
        self.ranks = folder / "ranks.tiktoken"
        tokenizer.save_tiktoken(self.ranks)
        self.pattern, self.special_tokens = tokenizer.tiktoken_pattern, tokenizer.special_tokens
        self.text = folder / "text.txt"
        self.text.write_text(EOT.join(TEXTS), encoding="utf-8")


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    return Saved(tmp_path_factory.mktemp("saved"))


@pytest.fixture
def tokenizer(saved):
    """A fresh tokenizer, built before temporary files are watched: whatever it builds on first
    use is built under watch."""
    return Tokenizer.from_files(saved.vocab, saved.merges, special_tokens=[EOT])


@pytest.fixture
def temporary_folder(tokenizer, tmp_path, monkeypatch):
    """An empty folder that Python's tempfile and native code (through TMPDIR) take as the
    temporary folder, with every tempfile function that makes a file or folder refusing to run."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    calls = []

    def refusing(name):
        def refuse(*args, **kwargs):
            calls.append(name)
            raise AssertionError(f"tempfile.{name} was called")

        return refuse

    for name in TEMPFILE_FUNCTIONS:
        monkeypatch.setattr(tempfile, name, refusing(name))
    return folder, calls


def built(tokenizer):
    """Encodes with it, so that whatever is built on first use is built now."""
    assert tokenizer.decode(tokenizer.encode(TEXTS[1], allowed_special="all")) == TEXTS[1]
    return tokenizer


OPERATIONS = {
    "train bytes": lambda tok, saved, out: built(Tokenizer.train(TEXTS, 300, special_tokens=[EOT], progress=False)),
    "train characters": lambda tok, saved, out: built(
        Tokenizer.train(TEXTS, 300, special_tokens=[EOT], unit="unicode", progress=False)),
    "from_files": lambda tok, saved, out: built(Tokenizer.from_files(saved.vocab, saved.merges, special_tokens=[EOT])),
    "from_hf": lambda tok, saved, out: built(Tokenizer.from_hf(saved.hf)),
    "from_tiktoken": lambda tok, saved, out: built(Tokenizer.from_tiktoken(saved.ranks, saved.pattern, saved.special_tokens)),
    "pickle round trip": lambda tok, saved, out: built(pickle.loads(pickle.dumps(tok))),
    "encode": lambda tok, saved, out: (tok.encode(TEXTS[0]), tok.encode(TEXTS[1], allowed_special="all"),
                                       tok.encode_ordinary(TEXTS[1]), tok.encode_to_numpy(TEXTS[2])),
    "encode_batch": lambda tok, saved, out: (tok.encode_batch(TEXTS, num_threads=2, allowed_special="all"),
                                             tok.encode_ordinary_batch(TEXTS)),
    "encode_batch_to_numpy": lambda tok, saved, out: tok.encode_batch_to_numpy(TEXTS, allowed_special="all"),
    "encode_file": lambda tok, saved, out: tok.encode_file(saved.text, num_chunks=3),
    "decode": lambda tok, saved, out: tok.decode(np.array(tok.encode(TEXTS[2]), dtype=np.uint32)),
    "save_files": lambda tok, saved, out: (tok.save_files(out / "vocab.json", out / "merges.txt"),
                                           tok.save_files(out / "hf_vocab.json", out / "hf_merges.txt", format="hf")),
    "save_hf": lambda tok, saved, out: tok.save_hf(out / "tokenizer.json"),
    "save_tiktoken": lambda tok, saved, out: tok.save_tiktoken(out / "ranks.tiktoken"),
}


@pytest.mark.parametrize("operation", OPERATIONS.values(), ids=OPERATIONS.keys())
def test_writes_no_temporary_file(operation, tokenizer, saved, temporary_folder, tmp_path):
    folder, calls = temporary_folder
    out = tmp_path / "out"
    out.mkdir()
    operation(tokenizer, saved, out)
    assert calls == []
    assert list(folder.iterdir()) == []
