"""Dataset encoding into token shards: the shards hold every document's encode_ordinary ids and
the end-of-text id, in input order, from every input kind; the bytes are the same for any number
of threads and after a stopped run is resumed; bad input is named or counted; nothing unfinished
carries a finished name; memory stays the same on a corpus ten times larger."""

import gzip
import json
import os
import random
import subprocess
import sys

import numpy as np
import pytest

import vellumkit._datasets.dataset as dataset_module
from dataset_files import EOT, file_bytes, random_documents, read_shards, small_tokenizer, write_inputs
from text_documents_reference import reference_text_documents
from vellumkit import FileError
from vellumkit._datasets.documents import documents
from vellumkit._engine import read_text_documents



@pytest.fixture(scope="module")
def tokenizer():
    return small_tokenizer()


@pytest.mark.parametrize("eot", [EOT, None])
def test_shards_hold_every_document_in_order_with_its_end(tokenizer, tmp_path, eot):
    expected_documents = write_inputs(tmp_path / "in", random_documents(2, 90))
    manifest = tokenizer.encode_dataset(tmp_path / "in", tmp_path / "out", shard_tokens=500, eot=eot)
    manifest_on_disk, documents = read_shards(tmp_path / "out")
    assert manifest == manifest_on_disk
    tail = [] if eot is None else [tokenizer.special_tokens[EOT]]
    assert documents == [tokenizer.encode_ordinary(doc) + tail for doc in expected_documents]
    assert manifest["dtype"] == "uint16" and manifest["eot_id"] == (tail[0] if tail else None)
    assert [item["path"] for item in manifest["inputs"]] == ["../in/a.txt", "../in/b.jsonl", "../in/c.json.gz"]
    # Each shard but the last closes at the first document end past 500 ids.
    for shard, count in zip(manifest["shards"][:-1], np.cumsum([s["documents"] for s in manifest["shards"]])):
        assert shard["tokens"] >= 500 and shard["tokens"] - len(documents[count - 1]) < 500
    assert not (tmp_path / "out" / "progress.json").exists()
    assert not list((tmp_path / "out").glob("*.tmp"))


@pytest.mark.parametrize(("bos", "eot"), [(EOT, None), (EOT, EOT), (None, None)])
def test_documents_are_framed_by_bos_and_eot_as_asked(tokenizer, tmp_path, bos, eot):
    texts = ["one", "", "two three"]  # an empty JSON text is an empty document: its frame alone
    (tmp_path / "a.jsonl").write_text("".join(json.dumps({"text": text}) + "\n" for text in texts), encoding="utf-8")
    manifest = tokenizer.encode_dataset(tmp_path / "a.jsonl", tmp_path / "out", bos=bos, eot=eot, shard_tokens=3)
    token_id = tokenizer.special_tokens[EOT]
    frame = [[token_id] if bos else [], [token_id] if eot else []]
    assert read_shards(tmp_path / "out")[1] == [frame[0] + tokenizer.encode_ordinary(text) + frame[1] for text in texts]
    assert (manifest["bos_id"], manifest["eot_id"]) == (bos and token_id, eot and token_id)


def test_bytes_are_the_same_for_any_thread_count_and_dtype_is_as_asked(tokenizer, tmp_path):
    write_inputs(tmp_path / "in", random_documents(3, 120))
    tokenizer.encode_dataset(tmp_path / "in", tmp_path / "one", shard_tokens=700, num_threads=1)
    tokenizer.encode_dataset(tmp_path / "in", tmp_path / "two", shard_tokens=700, num_threads=2)
    assert file_bytes(tmp_path / "one") == file_bytes(tmp_path / "two")
    wide = tokenizer.encode_dataset(tmp_path / "in", tmp_path / "wide", shard_tokens=700, dtype="uint32")
    assert wide["dtype"] == "uint32"
    assert read_shards(tmp_path / "wide")[1] == read_shards(tmp_path / "one")[1]


@pytest.mark.parametrize("stop_at", [3, 6])  # a stop in the .txt input, or in the JSON lines
def test_a_stopped_run_resumes_to_the_same_bytes(tokenizer, tmp_path, monkeypatch, stop_at):
    write_inputs(tmp_path / "in", random_documents(4, 150))
    tokenizer.encode_dataset(tmp_path / "in", tmp_path / "whole", shard_tokens=400)
    monkeypatch.setattr("vellumkit._datasets.pipeline.BATCH_SIZE", 200)  # many batches, so the stop falls mid-run
    real_close = dataset_module.ShardWriter.close
    closed = []

    def close_then_stop(self):
        entry = real_close(self)
        closed.append(entry)
        if len(closed) == stop_at:
            raise KeyboardInterrupt
        return entry

    monkeypatch.setattr(dataset_module.ShardWriter, "close", close_then_stop)
    with pytest.raises(KeyboardInterrupt):
        tokenizer.encode_dataset(tmp_path / "in", tmp_path / "stopped", shard_tokens=400)
    monkeypatch.setattr(dataset_module.ShardWriter, "close", real_close)
    assert not (tmp_path / "stopped" / "manifest.json").exists()
    # The corpus and the unfinished run moved together: the run names its inputs relative to itself.
    moved = tmp_path / "moved"
    moved.mkdir()
    for name in ("in", "stopped"):
        (tmp_path / name).rename(moved / name)
    # What a run killed while writing the next shard leaves: that shard's temporary file.
    leftover = moved / "stopped" / f".shard_{stop_at:05d}.npy.00c0ffee00c0ffee.tmp"
    leftover.write_bytes(b"cut short")
    with pytest.raises(FileError, match="resume=True"):
        tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=400)
    with pytest.raises(ValueError, match="differ.*; pass overwrite=True to start again"):
        tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=401, resume=True)
    manifest = tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=400, resume=True)
    assert file_bytes(moved / "stopped") == file_bytes(tmp_path / "whole")
    assert not leftover.exists()
    assert manifest == json.loads((tmp_path / "whole" / "manifest.json").read_text())
    # A finished dataset is left as it is.
    assert tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=400, resume=True) == manifest
    with pytest.raises(FileError, match="already holds a dataset"):
        tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=400)
    # overwrite=True removes it and starts again, to the same bytes; it cannot be combined with resume.
    with pytest.raises(ValueError, match="resume and overwrite exclude each other"):
        tokenizer.encode_dataset(moved / "in", moved / "stopped", resume=True, overwrite=True)
    assert tokenizer.encode_dataset(moved / "in", moved / "stopped", shard_tokens=400, overwrite=True) == manifest
    assert file_bytes(moved / "stopped") == file_bytes(tmp_path / "whole")


BAD_INPUTS = [
    ("bad.jsonl", b'{"text": "fine"}\nnot json\n{"text": "also fine"}\n', "bad.jsonl:2: not JSON"),
    ("bad.jsonl", b'{"text": "fine"}\n{"body": "x"}\n', "bad.jsonl:2: no string field 'text'"),
    ("bad.jsonl", b'{"text": "fine"}\n{"text": "\xff"}\n', "bad.jsonl:2: invalid UTF-8"),
    ("bad.txt", b"fine\n<|endoftext|>\nline\nbad \xff\n", "bad.txt:4: invalid UTF-8"),
    # Cut short: the lines before the cut are read, the rest of the file is one bad input.
    ("bad.json.gz", gzip.compress(b'{"text": "fine"}\n{"text": "also fine"}\n')[:-4],
     "bad.json.gz:3: cannot be decompressed from here on"),
]


@pytest.mark.parametrize(("name", "content", "message"), BAD_INPUTS)
def test_bad_documents_are_named_or_skipped_and_counted(tokenizer, tmp_path, name, content, message):
    (tmp_path / name).write_bytes(content)
    with pytest.raises(ValueError, match=message.replace(".", r"\.")):
        tokenizer.encode_dataset(tmp_path / name, tmp_path / "out")
    assert not list((tmp_path / "out").glob("shard_*"))  # the unfinished shard is gone
    manifest = tokenizer.encode_dataset(tmp_path / name, tmp_path / "skipping", skip_bad=True)
    assert manifest["skipped"] == 1 and message in manifest["skipped_examples"][0]
    assert read_shards(tmp_path / "skipping")[1][0] == tokenizer.encode_ordinary("fine") + [tokenizer.special_tokens[EOT]]


@pytest.mark.parametrize(("inputs", "error", "message"), [
    (["missing.txt"], FileError, "no such input"),
    (["*.none"], FileError, "no input file matches"),
    (["table.csv"], ValueError, "not a kind of input"),
    (["empty"], FileError, "no input file in 'empty' is of a kind this reads"),
    (["pipes"], FileError, r"pipes/named\.txt: not a regular file"),
    (["pipes/named.txt"], FileError, "not a regular file"),
])
def test_inputs_that_cannot_be_read_are_refused(tokenizer, tmp_path, monkeypatch, inputs, error, message):
    (tmp_path / "table.csv").write_text("a,b\n")
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty" / "notes.md").write_text("not an input")
    (tmp_path / "pipes").mkdir()
    os.mkfifo(tmp_path / "pipes" / "named.txt")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=message):
        tokenizer.encode_dataset(inputs, tmp_path / "out")


def test_options_are_checked(tokenizer, tmp_path):
    (tmp_path / "a.txt").write_text("text")
    with pytest.raises(ValueError, match="no token '<none>'"):
        tokenizer.encode_dataset(tmp_path / "a.txt", tmp_path / "out", eot="<none>")
    with pytest.raises(ValueError, match="dtype must be"):
        tokenizer.encode_dataset(tmp_path / "a.txt", tmp_path / "out", dtype="int8")
    with pytest.raises(ValueError, match="shard_tokens"):
        tokenizer.encode_dataset(tmp_path / "a.txt", tmp_path / "out", shard_tokens=0)


@pytest.mark.parametrize(("text", "expected"), [
    (f"a\n{EOT}\nb\n", ["a", "b\n"]),
    (f"{EOT}\na", ["a"]),                            # a separator at the start, at the end,
    (f"a\n{EOT}\n", ["a"]),                          # or several in a row make no empty documents
    (f"a\n{EOT}\n{EOT}\n\n{EOT}\nb", ["a", "b"]),
    (f"a\n\n{EOT}\nb {EOT}\nc", ["a\n", f"b {EOT}\nc"]),  # the token inside a line separates nothing
    ("no separator\r\nat all", ["no separator\r\nat all"]),
    (f"a\r\n{EOT}\r\nb\r\n", ["a", "b\r\n"]),             # lines ended by \r\n: the same documents
    (f"{EOT}\r\na\r\n{EOT}\n{EOT}\r\nb", ["a", "b"]),
    (f"a\n{EOT}\rb\n{EOT}", [f"a\n{EOT}\rb\n{EOT}"]),      # a lone \r, or the file's end, ends no line
])
def test_text_files_split_at_end_of_text_lines(tokenizer, tmp_path, monkeypatch, text, expected):
    (tmp_path / "in.txt").write_text(text, encoding="utf-8", newline="")
    for run_bytes in (1, 1 << 20):  # a call of the engine per document, or one for all
        monkeypatch.setattr("vellumkit._datasets.pipeline.BATCH_SIZE", run_bytes)
        tokenizer.encode_dataset(tmp_path / "in.txt", tmp_path / f"out{run_bytes}", eot=None)
        assert read_shards(tmp_path / f"out{run_bytes}")[1] == [tokenizer.encode_ordinary(doc) for doc in expected]


def test_the_separator_is_an_option_of_its_own_and_each_input_is_counted(tokenizer, tmp_path):
    (tmp_path / "a.txt").write_text(f"one\n{EOT}\ntwo\n<|sep|>\nthree", encoding="utf-8")
    (tmp_path / "b.jsonl").write_text('{"text": "x"}\n{"text": "y"}\n{"text": "z"}\n', encoding="utf-8")
    inputs = [tmp_path / "a.txt", tmp_path / "b.jsonl"]
    by_default = tokenizer.encode_dataset(inputs, tmp_path / "default", eot=None)
    assert by_default["input_documents"] == [2, 3] and by_default["separator"] == EOT
    assert read_shards(tmp_path / "default")[1][:2] == [tokenizer.encode_ordinary(t) for t in ["one", "two\n<|sep|>\nthree"]]
    # The separator decides where .txt inputs are cut, whatever ends the documents.
    cut = tokenizer.encode_dataset(inputs, tmp_path / "cut", separator="<|sep|>")
    assert cut["input_documents"] == [2, 3] and cut["eot_id"] == tokenizer.special_tokens[EOT]
    assert read_shards(tmp_path / "cut")[1][0] == tokenizer.encode_ordinary(f"one\n{EOT}\ntwo") + [cut["eot_id"]]


def text_file_across_blocks(rng):
    """About 4.5 MB of documents, separators and end-of-text lines in random runs, with invalid
    UTF-8 here and there, and a separator across each of the first read blocks' ends (256 KiB)."""
    separator = f"\n{EOT}\n".encode()
    pieces = [b"word ", b"\n", b"\r", EOT.encode(), f"{EOT}\n".encode(), f"{EOT}\r\n".encode(), separator,
              f"\r\n{EOT}\r\n".encode(), "é日🙂".encode(), b"\xff", b"\xe6\x97"]
    weights = [40, 10, 2, 2, 2, 2, 3, 3, 10, 1, 1]
    content = bytearray()
    for shift in range(len(separator) + 2):
        end = (shift + 1) * 256 * 1024 - shift
        while len(content) < end:
            content += rng.choices(pieces, weights)[0]
        del content[end:]
        content += separator
    return bytes(content)


def test_text_files_are_read_as_a_plain_split_reads_them(tmp_path):
    """The engine's reader against a plain one in Python, run by run and through the documents of
    an input, on a file whose separators cross the engine's read blocks."""
    rng = random.Random(11)
    path = tmp_path / "in.txt"
    path.write_bytes(text_file_across_blocks(rng))
    expected = []
    for data, start in reference_text_documents(path, EOT):
        try:
            expected.append(data.decode("utf-8"))
        except UnicodeDecodeError as error:
            expected.append(start + error.start)
    assert 40 < len(expected) and any(isinstance(item, int) for item in expected)
    for run_bytes in (1, 5000, 1 << 30):
        found, offset = [], 0
        while True:
            items, next_offset = read_text_documents(path, offset, run_bytes, EOT)
            found += items
            if next_offset == offset:
                break
            offset = next_offset
        assert found == expected
    skipped = []
    texts = list(documents(path, text_field="text", eot_token=EOT, skipped=skipped))
    assert texts == [item for item in expected if isinstance(item, str)]
    content = path.read_bytes()
    assert [entry.line for entry in skipped] == [content.count(b"\n", 0, at) + 1 for at in expected if isinstance(at, int)]


JSON_LINES = [
    b'{"text": "plain", "id": 1}', b"", b"   ", b"\t\r",
    b'{"text": "first", "text": "last"}', b'{"text": 1, "text": "then a string"}', b'{"text": "then", "text": 1}',
    b'{"text": "non-finite numbers", "score": NaN, "n": -Infinity}',
    b'{"text": "a big integer", "n": 123456789012345678901234567890}',
    b'{"text": "\\ud800 alone"}', b'{"text": "\\ud83d\\ude00 a pair"}', b'["not", "an object"]', b'"a string"',
    b'{not json', b'{"text": "\xff bytes"}', b'{"text": "\xed\xa0\x80 a surrogate in UTF-8"}', b'{"text": ""}',
    b'{"title": "no text"}', b'{"text": "crlf"}\r', b'{"text": "tab\\there \\"q\\" \\\\ \\/ \\u00e9 \xc3\xa9"}',
    b'{"text": "x"} trailing', b'\xef\xbb\xbf{"text": "after a byte order mark"}', b'{"text": "a raw\ttab"}',
    b"[" * 5000 + b"]" * 5000, b'{"text": "no final line break"}',
]


def test_json_lines_read_by_the_engine_as_python_reads_them(tokenizer, tmp_path):
    """A plain .jsonl file (read by the engine) and the same lines gzipped (read by Python's json)
    give the same shards and pass over the same lines for the same reasons."""
    (tmp_path / "in").mkdir()
    content = b"\n".join(JSON_LINES)
    (tmp_path / "in" / "lines.jsonl").write_bytes(content)
    with gzip.open(tmp_path / "in" / "lines.json.gz", "wb") as file:
        file.write(content)
    reports = {}
    for name in ("lines.jsonl", "lines.json.gz"):
        reports[name] = tokenizer.encode_dataset(tmp_path / "in" / name, tmp_path / name, skip_bad=True)
    assert file_bytes(tmp_path / "lines.jsonl") == file_bytes(tmp_path / "lines.json.gz")
    plain, gzipped = (report["skipped_examples"] for report in reports.values())
    assert [entry.split("lines.jsonl", 1)[1] for entry in plain] == [entry.split("lines.json.gz", 1)[1] for entry in gzipped]
    assert ":10: not Unicode text: an unpaired surrogate" in plain[1] and ":14: not JSON" in plain[4]
    assert reports["lines.jsonl"]["skipped"] == 11 and ":23: not JSON: Invalid control character" in plain[-1]
    _, documents = read_shards(tmp_path / "lines.jsonl")
    assert len(documents) == 11 and documents[1] == tokenizer.encode_ordinary("last") + [0]
    with pytest.raises(ValueError, match=r"lines\.jsonl:7: no string field 'text'"):
        tokenizer.encode_dataset(tmp_path / "in" / "lines.jsonl", tmp_path / "strict")
    (tmp_path / "in" / "deep.jsonl").write_bytes(JSON_LINES[23])
    with pytest.raises(ValueError, match=r"deep\.jsonl:1: not JSON this reads: nested too deeply"):
        tokenizer.encode_dataset(tmp_path / "in" / "deep.jsonl", tmp_path / "deep")
    # Many lines, parsed by the engine in parallel parts, with lines it cannot parse among them.
    rng = random.Random(3)
    lines = [json.dumps({"text": doc, "n": i}).encode() for i, doc in enumerate(random_documents(9, 4000))]
    for at in rng.sample(range(len(lines)), 12):
        lines[at] = rng.choice([b'{"text": "nan", "x": NaN}', b"{broken", b'{"body": "no text"}'])
    (tmp_path / "many").mkdir()
    (tmp_path / "many" / "many.jsonl").write_bytes(b"\n".join(lines) + b"\n")
    with gzip.open(tmp_path / "many" / "many.json.gz", "wb") as file:
        file.write(b"\n".join(lines) + b"\n")
    for name, threads in [("many.jsonl", 1), ("many.jsonl", 2), ("many.json.gz", 2)]:
        tokenizer.encode_dataset(tmp_path / "many" / name, tmp_path / f"{name}-{threads}", skip_bad=True,
                                 num_threads=threads)
    assert file_bytes(tmp_path / "many.jsonl-1") == file_bytes(tmp_path / "many.jsonl-2") == file_bytes(tmp_path / "many.json.gz-2")


def test_parquet_row_groups_and_zstd_json_lines_are_read_in_order(tokenizer, tmp_path):
    parquet = pytest.importorskip("pyarrow.parquet")
    pyarrow = pytest.importorskip("pyarrow")
    zstandard = pytest.importorskip("zstandard")
    documents = random_documents(5, 60)
    table = pyarrow.table({"id": list(range(30)), "body": documents[:30]})
    parquet.write_table(table, tmp_path / "part.parquet", row_group_size=7)
    lines = "".join(json.dumps({"body": doc}) + "\n" for doc in documents[30:]).encode()
    (tmp_path / "rest.jsonl.zst").write_bytes(zstandard.ZstdCompressor().compress(lines))
    tokenizer.encode_dataset([tmp_path / "part.parquet", tmp_path / "rest.jsonl.zst"], tmp_path / "out",
                             text_field="body", eot=None)
    assert read_shards(tmp_path / "out")[1] == [tokenizer.encode_ordinary(doc) for doc in documents]
    with pytest.raises(ValueError, match="part.parquet:1: no column 'text'"):
        tokenizer.encode_dataset(tmp_path / "part.parquet", tmp_path / "missing")


MEMORY_CHILD = """
import sys
from vellumkit import Tokenizer
tokenizer = Tokenizer.from_hf(sys.argv[1])
tokenizer.encode_dataset(sys.argv[2], sys.argv[3], num_threads=2)
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) // 1024 for line in status if line.startswith("VmHWM:")))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer holds freed memory in quarantine: peak memory says nothing there")
def test_peak_memory_does_not_grow_with_the_corpus(tokenizer, tmp_path):
    tokenizer.save_hf(tmp_path / "tokenizer.json")
    block = f"\n{EOT}\n".join(random_documents(6, 2000)) + f"\n{EOT}\n"
    peaks = []
    for megabytes in (20, 200):
        path = tmp_path / f"corpus{megabytes}.txt"
        with open(path, "w", encoding="utf-8") as file:
            for _ in range(megabytes * 2**20 // len(block.encode()) + 1):
                file.write(block)
        done = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(tmp_path / "tokenizer.json"), str(path),
                               str(tmp_path / f"out{megabytes}")], capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        peaks.append(int(done.stdout))
        path.unlink()
    assert peaks[1] - peaks[0] < 100, peaks


def test_progress_shows_a_bar_on_a_terminal_only(tokenizer, tmp_path, capsys, monkeypatch):
    pytest.importorskip("tqdm")
    (tmp_path / "a.txt").write_text(f"\n{EOT}\n".join(random_documents(7, 50)), encoding="utf-8")
    tokenizer.encode_dataset(tmp_path / "a.txt", tmp_path / "piped", progress=True)
    assert capsys.readouterr().err == ""  # standard error is no terminal here: a bar would fill a log
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True)
    tokenizer.encode_dataset(tmp_path / "a.txt", tmp_path / "out", progress=True)
    bar = capsys.readouterr().err
    assert "encoding" in bar and "docs/s" in bar and "tokens/s" in bar
