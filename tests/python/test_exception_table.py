"""Every public entry point above the native classes fails by one table: a file or folder that
cannot be read or written raises FileError; bad file content or a bad argument value raises
ValueError; an argument of the wrong type raises TypeError. (Ctrl-C is test_interrupts.py's.)"""

import json

import pytest

from vellumkit import FileError, Tokenizer

EOT = "<|endoftext|>"


@pytest.fixture(scope="module")
def tokenizer():
    return Tokenizer.train(["a few words to train on, and a few more words"] * 30, 280, progress=False)


@pytest.fixture
def files(tmp_path, tokenizer):
    """A folder of files good and bad: `missing` names nothing, `plain` is a regular file (so a
    path below it cannot be made), `bad.*` hold content that no reader takes."""
    (tmp_path / "plain").write_text("a file, not a folder")
    (tmp_path / "bad.json").write_text("{not json")
    (tmp_path / "bad.tiktoken").write_text("YQ== 0\nnot a line\n")
    (tmp_path / "bad.jsonl").write_text(json.dumps({"body": "no text field"}) + "\n")
    (tmp_path / "doc.txt").write_text("a few words")
    tokenizer.save(tmp_path / "saved")
    (tmp_path / "saved" / "merges.txt").write_text("")  # no longer the file its settings name
    return tmp_path


def missing_files(tokenizer, d):
    return {
        "from_files": lambda: Tokenizer.from_files(d / "missing.json", d / "missing.txt"),
        "from_hf": lambda: Tokenizer.from_hf(d / "missing.json"),
        "from_tiktoken": lambda: Tokenizer.from_tiktoken(d / "missing.tiktoken", r"\S+", {}),
        "load": lambda: Tokenizer.load(d / "missing"),
        "train": lambda: Tokenizer.train(d / "missing", 300, progress=False),
        "encode_file": lambda: tokenizer.encode_file(d / "missing.txt"),
        "encode_dataset (input)": lambda: tokenizer.encode_dataset(d / "missing.txt", d / "out"),
        "encode_dataset (output)": lambda: tokenizer.encode_dataset(d / "doc.txt", d / "plain" / "out"),
        "save_files": lambda: tokenizer.save_files(d / "missing" / "v.json", d / "missing" / "m.txt"),
        "save_hf": lambda: tokenizer.save_hf(d / "missing" / "tokenizer.json"),
        "save_tiktoken": lambda: tokenizer.save_tiktoken(d / "missing" / "ranks.tiktoken"),
        "save": lambda: tokenizer.save(d / "plain" / "folder"),
    }


def bad_values(tokenizer, d):
    return {
        "from_hf (content)": lambda: Tokenizer.from_hf(d / "bad.json"),
        "from_tiktoken (content)": lambda: Tokenizer.from_tiktoken(d / "bad.tiktoken", r"\S+", {}),
        "load (a save cut short)": lambda: Tokenizer.load(d / "saved"),
        "encode_dataset (a document)": lambda: tokenizer.encode_dataset(d / "bad.jsonl", d / "out"),
        "encode_dataset (shard_tokens)": lambda: tokenizer.encode_dataset(d / "doc.txt", d / "out", shard_tokens=0),
        "encode (a disallowed special token)": lambda: tokenizer.encode(EOT),
        "decode (an id of no token)": lambda: tokenizer.decode([10**6]),
        "save_files (format)": lambda: tokenizer.save_files(d / "v.json", d / "m.txt", format="nonesuch"),
        "encode_batch (num_threads)": lambda: tokenizer.encode_batch(["a"], num_threads=0),
    }


def wrong_types(tokenizer, d):
    return {
        "encode": lambda: tokenizer.encode(5),
        "encode_batch (one string)": lambda: tokenizer.encode_batch("texts"),
        "decode": lambda: tokenizer.decode(["x"]),
        "from_hf": lambda: Tokenizer.from_hf(5),
        "load": lambda: Tokenizer.load(5),
        "save": lambda: tokenizer.save(5),
        "save_hf": lambda: tokenizer.save_hf(5),
        "encode_dataset": lambda: tokenizer.encode_dataset(5, d / "out"),
    }


@pytest.mark.parametrize(("table", "expected"), [(missing_files, FileError), (bad_values, ValueError),
                                                 (wrong_types, TypeError)])
def test_each_entry_point_fails_by_the_table(tokenizer, files, table, expected):
    for name, call in table(tokenizer, files).items():
        with pytest.raises(Exception) as caught:
            call()
        assert isinstance(caught.value, expected), f"{name}: {type(caught.value).__name__}: {caught.value}"
        if expected is not FileError:
            assert not isinstance(caught.value, OSError), name


def test_a_file_error_of_the_system_keeps_its_number_and_file(tokenizer, files):
    with pytest.raises(FileError) as caught:
        Tokenizer.from_hf(files / "missing.json")
    error = caught.value
    assert (str(error), error.errno, error.filename) == (
        "IO error: No such file or directory (os error 2)", 2, str(files / "missing.json"))
    assert error.__notes__ == [f"in {files / 'missing.json'}"]
