"""Dataset encoding never reports success over bad data: a write the disk refuses fails the run
and leaves no file under a finished name; two runs never share an output folder; a run is not
resumed over inputs edited since it read them, nor over shards that are not whole."""

import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import vellumkit._datasets.dataset as dataset_module
from dataset_files import file_bytes, random_documents, small_tokenizer, write_inputs
from vellumkit import FileError, Tokenizer
from vellumkit._io.folder_lock import LOCK_NAME, folder_lock


@pytest.fixture(scope="module")
def tokenizer():
    return small_tokenizer()


@pytest.fixture
def inputs(tmp_path):
    write_inputs(tmp_path / "in", random_documents(21, 300))
    return tmp_path / "in"


def stop_after_shards(monkeypatch, count):
    """Makes encode_dataset raise KeyboardInterrupt as the shard numbered `count` closes: the
    run's progress then holds `count` shards."""
    real_close = dataset_module.ShardWriter.close
    closed = []

    def close_then_stop(self):
        entry = real_close(self)
        closed.append(entry)
        if len(closed) == count + 1:
            raise KeyboardInterrupt
        return entry

    monkeypatch.setattr(dataset_module.ShardWriter, "close", close_then_stop)


def run_child(code, *args):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                          text=True, timeout=120, cwd=os.path.dirname(__file__))


LIMITED_CHILD = """
    import pickle, resource, signal, sys
    from vellumkit.cli import main
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[1]), resource.RLIM_INFINITY))
    sys.exit(main(["encode", sys.argv[2], "-t", sys.argv[3], "-o", sys.argv[4], "--shard-tokens", "100000000"]))
"""


def test_a_write_cut_short_fails_the_run_and_names_the_file(tokenizer, inputs, tmp_path):
    tokenizer.save_hf(tmp_path / "tokenizer.json")
    tokenizer = Tokenizer.from_hf(tmp_path / "tokenizer.json")  # the child's
    tokenizer.encode_dataset(inputs, tmp_path / "whole", shard_tokens=100_000_000)
    size = (tmp_path / "whole" / "shard_00000.npy").stat().st_size
    # A limit a few bytes short of the one shard: only the last, small write of its ids fails.
    done = run_child(LIMITED_CHILD, size - 100, inputs, tmp_path / "tokenizer.json", tmp_path / "limited")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "File too large" in done.stderr and "shard_00000.npy:" in done.stderr
    assert not list((tmp_path / "limited").glob("shard_*"))
    assert not list((tmp_path / "limited").glob("*.tmp"))
    tokenizer.encode_dataset(inputs, tmp_path / "limited", shard_tokens=100_000_000, resume=True)
    assert file_bytes(tmp_path / "limited") == file_bytes(tmp_path / "whole")


HOLDER_CHILD = """
    import pathlib, sys, time
    from vellumkit._io.folder_lock import folder_lock
    with folder_lock(pathlib.Path(sys.argv[1])):
        print("held", flush=True)
        time.sleep(60)
"""


def test_a_folder_in_use_is_refused_until_its_holder_ends_however_it_ends(tokenizer, inputs, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent(HOLDER_CHILD), str(out)], stdout=subprocess.PIPE,
                              text=True, cwd=tmp_path)
    try:
        assert holder.stdout.readline() == "held\n"
        with pytest.raises(FileError, match=f"in use by another run \\(process {holder.pid}\\)"):
            tokenizer.encode_dataset(inputs, out)
        with pytest.raises(FileError, match="in use"):
            tokenizer.encode_dataset(inputs, out, resume=True)
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.wait()
    tokenizer.encode_dataset(inputs, out)  # the lock of a killed run is gone with it
    assert not (out / LOCK_NAME).exists()
    with folder_lock(out), pytest.raises(FileError):
        with folder_lock(out):
            pass


RACING_CHILD = """
    import pathlib, pickle, sys
    sys.path.insert(0, ".")
    from dataset_files import small_tokenizer
    from vellumkit import FileError
    tokenizer = small_tokenizer()
    sys.stdout.write("ready\\n"); sys.stdout.flush()
    sys.stdin.readline()
    try:
        tokenizer.encode_dataset(sys.argv[1], sys.argv[2], shard_tokens=700)
        print("done")
    except FileError as error:
        print(type(error).__name__, error)
"""


def test_two_runs_started_together_never_share_a_folder(tokenizer, inputs, tmp_path):
    tokenizer.encode_dataset(inputs, tmp_path / "alone", shard_tokens=700)
    for attempt in range(4):
        out = tmp_path / f"raced{attempt}"
        runs = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(RACING_CHILD), str(inputs), str(out)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                 cwd=os.path.dirname(__file__)) for _ in range(2)]
        for run in runs:
            assert run.stdout.readline() == "ready\n"
        for run in runs:  # released as close together as two writes allow
            run.stdin.write("go\n")
            run.stdin.flush()
        outcomes = sorted(run.communicate(timeout=120)[0].strip() for run in runs)
        assert outcomes[0].startswith("FileError") and outcomes[1] == "done", outcomes
        assert file_bytes(out) == file_bytes(tmp_path / "alone")


def edit_in_place(path, old, new):
    """Replaces `old` by `new` (of the same length) in `path`, keeping its size; its time is set a
    second later, as an edit some time after the run would leave it (file systems stamp times at
    a coarse clock tick, which a fast test could share with the run)."""
    content = path.read_bytes()
    assert len(old) == len(new) and old in content
    status = path.stat()
    path.write_bytes(content.replace(old, new, 1))
    os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns + 10**9))


def test_a_run_is_resumed_only_over_the_inputs_it_read(tokenizer, inputs, tmp_path, monkeypatch):
    stop_after_shards(monkeypatch, 1)  # within the .txt input, the first of three
    with pytest.raises(KeyboardInterrupt):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700)
    monkeypatch.undo()
    # An input not read yet may be edited: the run finishes as a run over the edited inputs.
    gzipped = inputs / "c.json.gz"
    gzipped.write_bytes(gzipped.read_bytes() + gzipped.read_bytes())  # a second gzip member: more documents
    tokenizer.encode_dataset(inputs, tmp_path / "fresh", shard_tokens=700)
    # One it has read may not, even to text of the same size.
    text = inputs / "a.txt"
    original, status = text.read_bytes(), text.stat()
    edit_in_place(text, b"the", b"eth")
    with pytest.raises(ValueError, match="a.txt was modified after the run began"):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700, resume=True)
    text.write_bytes(original + b"more")
    with pytest.raises(ValueError, match=r"a.txt changed size \(\d+ bytes, now \d+\)"):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700, resume=True)
    text.write_bytes(original)
    os.utime(text, ns=(status.st_atime_ns, status.st_mtime_ns))
    tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700, resume=True)
    assert file_bytes(tmp_path / "out") == file_bytes(tmp_path / "fresh")


def test_a_run_is_not_resumed_over_a_shard_that_is_not_whole(tokenizer, inputs, tmp_path, monkeypatch):
    stop_after_shards(monkeypatch, 2)
    with pytest.raises(KeyboardInterrupt):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700)
    monkeypatch.undo()
    shard = tmp_path / "out" / "shard_00000.npy"
    size = shard.stat().st_size
    os.truncate(shard, size - 6)
    with pytest.raises(ValueError, match=f"shard_00000.npy holds {size - 6} bytes, not {size}"):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700, resume=True)
    os.truncate(shard, size)
    (tmp_path / "out" / "shard_00001.docs.npy").unlink()
    with pytest.raises(ValueError, match="shard_00001.docs.npy is missing"):
        tokenizer.encode_dataset(inputs, tmp_path / "out", shard_tokens=700, resume=True)
    progress = json.loads((tmp_path / "out" / "progress.json").read_text())
    assert len(progress["shards"]) == 2  # left as it was, for a look
