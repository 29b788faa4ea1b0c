"""A save that fails leaves the file it was replacing as it was and nothing new beside it: every
writer writes a temporary file in the same directory and renames it over the target only once
it is complete and on the disk. The failure here is the file size limit (RLIMIT_FSIZE), set in a
child process with SIGXFSZ ignored, so that writing past it fails with EFBIG."""

import errno
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from vellumkit import BpeTrainer_u8_Idx, PreTokenizer, Tokenizer
from vellumkit._engine import put_in_place
from vellumkit._formats.folder import folder_settings
from vellumkit._io import saving
from vellumkit.cli import save_tokenizer

LIMIT = 4096

def build():
    """A model, a counter and a tokenizer whose files are well over the limit."""
    text = " ".join(f"word{i} other{i * 7 % 1009} third{i % 97}" for i in range(20_000))
    pre_tokenizer = PreTokenizer([])
    counter = pre_tokenizer.word_counter()
    counter.add_text(text)
    trainer = BpeTrainer_u8_Idx([])
    trainer.add_words(list(pre_tokenizer.get_words(text).items()))
    trainer.train_until(2_000)
    model = trainer.validate_model()
    return model, counter, Tokenizer.from_model(model)


CHILD = textwrap.dedent("""
    import json, resource, signal, sys
    sys.path.insert(0, sys.argv[3])
    from test_safe_saves import build
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    model, counter, tokenizer = build()
    directory = sys.argv[1]
    saves = {
        "save_vocab": lambda: model.save_vocab(directory + "/vocab.json", "vellum"),
        "save_merges_txt": lambda: model.save_merges_txt(directory + "/merges.txt", "gpt2"),
        "WordCounter.save": lambda: counter.save(directory + "/counts.json"),
        "Tokenizer.save_hf": lambda: tokenizer.save_hf(directory + "/tokenizer.json"),
        "Tokenizer.save_tiktoken": lambda: tokenizer.save_tiktoken(directory + "/model.tiktoken"),
        "Tokenizer.save_files": lambda: tokenizer.save_files(directory + "/vocab.json", directory + "/merges.txt"),
    }
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
    outcome = {}
    for name, save in saves.items():
        try:
            save()
            outcome[name] = "returned"
        except OSError as error:
            outcome[name] = [type(error).__name__, str(error), error.errno, error.filename]
    print(json.dumps(outcome))
""")


@pytest.fixture(scope="module")
def saved():
    return build()


def snapshot(directory):
    return {name: (directory / name).read_bytes() for name in sorted(os.listdir(directory))}


def test_a_save_that_fails_keeps_the_old_file_and_leaves_nothing_new(saved, tmp_path):
    # The old files: valid saves of other (smaller) contents, so that a partial write would show.
    small = BpeTrainer_u8_Idx([])
    small.add_words([("old", 1)])
    small.train_until(258)
    small.validate_model().save_vocab(tmp_path / "vocab.json", "vellum")
    small.validate_model().save_merges_txt(tmp_path / "merges.txt", "gpt2")
    (tmp_path / "counts.json").write_text('{"old": 1}', encoding="utf-8")
    (tmp_path / "tokenizer.json").write_text("{}", encoding="utf-8")
    (tmp_path / "model.tiktoken").write_text("b2xk 0\n", encoding="utf-8")
    os.chmod(tmp_path / "vocab.json", 0o640)
    before = snapshot(tmp_path)

    done = subprocess.run([sys.executable, "-P", "-c", CHILD, str(tmp_path), str(LIMIT), os.path.dirname(__file__)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)

    assert snapshot(tmp_path) == before
    assert oct((tmp_path / "vocab.json").stat().st_mode & 0o777) == oct(0o640)
    too_large = "File too large (os error 27)"
    assert outcome["save_vocab"] == ["FileError", f"IO error: {too_large}", 27, str(tmp_path / "vocab.json")]
    assert outcome["save_merges_txt"] == ["FileError", f"IO error: {too_large}", 27, str(tmp_path / "merges.txt")]
    assert outcome["WordCounter.save"] == ["FileError", f"Json error: {too_large}", None, str(tmp_path / "counts.json")]
    # tokenizer.json is written in Python, the other files by the native writers: FileError alike.
    for name, path, error in [("Tokenizer.save_hf", "tokenizer.json", "FileError"),
                              ("Tokenizer.save_tiktoken", "model.tiktoken", "FileError"),
                              ("Tokenizer.save_files", "vocab.json", "FileError")]:
        kind, _, number, filename = outcome[name]
        assert (kind, number, filename) == (error, 27, str(tmp_path / path)), name


def test_a_save_that_succeeds_replaces_the_file_keeping_its_mode(saved, tmp_path):
    model, _, tokenizer = saved
    target = tmp_path / "vocab.json"
    target.write_text("old", encoding="utf-8")
    os.chmod(target, 0o600)
    link = tmp_path / "link.json"
    link.symlink_to(target)
    model.save_vocab(link, "vellum")
    assert link.is_symlink() and json.loads(target.read_text(encoding="utf-8"))
    assert target.stat().st_mode & 0o777 == 0o600
    tokenizer.save_hf(tmp_path / "tokenizer.json")
    assert sorted(os.listdir(tmp_path)) == ["link.json", "tokenizer.json", "vocab.json"]


def test_devices_and_files_that_no_directory_names_are_written_in_place(saved):
    model, counter, tokenizer = saved
    for save in (lambda path: counter.save(path), lambda path: tokenizer.save_hf(path)):
        memory = os.memfd_create("saved")
        try:
            save(f"/proc/self/fd/{memory}")
            assert os.lseek(memory, 0, os.SEEK_END) > 0
        finally:
            os.close(memory)
    model.save_vocab("/dev/null", "vellum")
    with pytest.raises(OSError) as caught:
        model.save_vocab("/dev/full", "vellum")
    assert (str(caught.value), caught.value.errno) == ("IO error: No space left on device (os error 28)", 28)
    with pytest.raises(OSError):
        tokenizer.save_hf("/dev/full")


@pytest.fixture
def other_folder(saved, tmp_path):
    """A folder that holds a tokenizer other than `saved`'s, as the command line writes it."""
    small = BpeTrainer_u8_Idx([])
    small.add_words([("old", 1)])
    small.train_until(258)
    folder = tmp_path / "folder"
    save_tokenizer(Tokenizer.from_model(small.validate_model()), str(folder), "vellum")
    return folder


@pytest.mark.parametrize("failure", [OSError(errno.ENOSPC, "No space left on device"), KeyboardInterrupt()])
def test_a_set_of_files_is_saved_whole_or_not_at_all(saved, other_folder, monkeypatch, failure):
    """Writing the merges file fails after the vocabulary is written: neither takes its place,
    and no temporary file is left."""
    _, _, tokenizer = saved
    before = snapshot(other_folder)

    real_writer = saving.FileWriter

    class FailingWriter:
        def __init__(self, path):
            self.path = os.fspath(path)

        def write(self, data):
            if isinstance(failure, OSError):
                failure.filename = self.path
            raise failure

        def discard(self):
            pass

    def failing_writer(path):
        return FailingWriter(path) if os.fspath(path).endswith("merges.txt") else real_writer(path)

    monkeypatch.setattr(saving, "FileWriter", failing_writer)
    for save in (lambda: save_tokenizer(tokenizer, str(other_folder), "vellum"),
                 lambda: tokenizer.save_files(other_folder / "vocab.txt", other_folder / "merges.txt")):
        with pytest.raises(type(failure)) as caught:
            save()
        assert snapshot(other_folder) == before
        if isinstance(failure, OSError):
            assert caught.value.filename == str(other_folder / "merges.txt")


def test_a_written_file_is_checked_and_a_finished_writer_refuses_more(tmp_path):
    target = tmp_path / "data.bin"
    writer = saving.FileWriter(target)
    writer.write(b"\0" * 8)
    writer.write(np.arange(4, dtype=np.uint32))
    writer.write_at(2, b"ab")
    put_in_place([writer])
    assert target.read_bytes() == b"\0\0ab" + b"\0" * 4 + np.arange(4, dtype=np.uint32).tobytes()
    assert os.listdir(tmp_path) == ["data.bin"]
    with pytest.raises(ValueError, match="already put in place or discarded"):
        writer.write(b"more")
    writer.discard()  # nothing to do
    with pytest.raises(TypeError):
        saving.FileWriter(tmp_path / "other").write("text, not bytes")
    assert os.listdir(tmp_path) == ["data.bin"]  # the unfinished writer removed its file when collected


def test_a_folder_cut_between_its_files_is_refused(saved, other_folder, tmp_path):
    _, _, tokenizer = saved
    save_tokenizer(tokenizer, str(tmp_path / "new"), "vellum")
    # A crash between the renames of a save: the new vocabulary beside the old merges and settings.
    (other_folder / "vocab.txt").write_bytes((tmp_path / "new" / "vocab.txt").read_bytes())
    with pytest.raises(ValueError, match="vocab.txt is not the file that settings.json names"):
        folder_settings(other_folder)
    # Saved again, as the message says, in another format: its files and no other.
    save_tokenizer(tokenizer, str(other_folder), "hf")
    assert sorted(os.listdir(other_folder)) == ["merges.txt", "settings.json", "vocab.json"]
    assert folder_settings(other_folder)["format"] == "hf"
