"""A failure's message is its fixed template whatever the file; where the failure happened
travels beside it: the file and the line and column in a note under the traceback, and for an
OSError the error number and the file in `errno` and `filename`."""

import errno
import pickle

import pytest

from vellumkit import BpeEncoderBase, BpeTrainer_u8_Idx, FileError, PreTokenizer

# (format, unit, vocabulary file content or None, merges file content or None, message, position)
BAD_TOKEN_TEXT = [
    ("vellum", "byte", '{"{x100}": 0}', None, "Character not in printable set: x100", "line 1 column 2"),
    ("vellum", "unicode", '{"a": 0, "{ud800}": 1}', None, "Character not in printable set: ud800", "line 1 column 10"),
    ("vellum", "byte", '{\n  "a": 0,\n  "b{u110000}": 1}', None, "Character not in printable set: u110000",
     "line 3 column 3"),
    ("vellum", "unicode", '{"{u100000000}": 0}', None, "Character not in printable set: ?", "line 1 column 2"),
    ("gpt2", "byte", '{"a": 0, "\u20ac": 1}', None, "Character not in printable set: \u20ac", "line 1 column 10"),
    ("vellum", "byte", None, "a {x100}\n", "Character not in printable set: x100", "line 1 column 3"),
    ("vellum", "unicode", None, "x  {u100000000} => 1", "Character not in printable set: ?", "line 1 column 4"),
    ("gpt2", "byte", None, "a b\nab \u20ac => 3\n", "Character not in printable set: \u20ac", "line 2 column 4"),
    ("gpt2", "byte", None, "a b\r\n\r\n x\u0200 b\n", "Character not in printable set: \u0200", "line 3 column 2"),
]


@pytest.mark.parametrize(("format", "unit", "vocab_text", "merges_text", "message", "position"), BAD_TOKEN_TEXT)
def test_bad_token_text_gives_the_bare_message_and_notes_its_file_line_and_column(
        tmp_path, format, unit, vocab_text, merges_text, message, position):
    vocab, vocab_file, merges, merges_file = {"a": 0, "b": 1}, None, [], None
    if vocab_text is not None:
        vocab, vocab_file = None, tmp_path / "vocab.json"
        vocab_file.write_text(vocab_text, encoding="utf-8")
        bad = vocab_file
    if merges_text is not None:
        merges, merges_file = None, tmp_path / "merges.txt"
        merges_file.write_bytes(merges_text.encode("utf-8"))
        bad = merges_file
    with pytest.raises(RuntimeError) as caught:
        BpeEncoderBase(format, unit, vocab, merges, vocab_file, merges_file, [])
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"in {bad} at {position}"]


def missing_file_calls(directory):
    pre_tokenizer = PreTokenizer([])
    missing = directory / "missing.txt"
    model = _small_model()
    encoder = model.encoder()
    return [
        ("get_words_from_file", lambda: pre_tokenizer.get_words_from_file(missing), missing),
        ("find_chunk_boundaries", lambda: pre_tokenizer.find_chunk_boundaries(missing), missing),
        ("load_word_counter", lambda: pre_tokenizer.load_word_counter(missing), missing),
        ("select_unicode_bigrams_from_file", lambda: pre_tokenizer.select_unicode_bigrams_from_file(missing), missing),
        ("WordCounter.save", lambda: pre_tokenizer.word_counter().save(directory / "no" / "c.json"),
         directory / "no" / "c.json"),
        ("save_vocab", lambda: model.save_vocab(directory / "no" / "v.json", "vellum"), directory / "no" / "v.json"),
        ("save_merges_txt", lambda: model.save_merges_txt(directory / "no" / "m.txt", "gpt2"), directory / "no" / "m.txt"),
        ("get_words_from_segment", lambda: pre_tokenizer.get_words_from_segment(missing, 0, 1), missing),
        ("encode_file", lambda: encoder.encode_file(missing, 2), missing),
        ("encoder from a vocabulary file", lambda: BpeEncoderBase("vellum", "byte", None, [], missing, None, []), missing),
    ]


def _small_model():
    trainer = BpeTrainer_u8_Idx([])
    trainer.add_words([("hello", 3), ("world", 2)])
    trainer.train_until(260)
    return trainer.validate_model()


def test_io_errors_keep_the_template_and_name_the_file(tmp_path):
    message = "IO error: No such file or directory (os error 2)"
    for name, call, path in missing_file_calls(tmp_path):
        with pytest.raises(Exception) as caught:
            call()
        error = caught.value
        assert str(error) == message, name
        assert error.__notes__ == [f"in {path}"] and error.kind == "io", name
        if isinstance(error, OSError):
            assert type(error) is FileError, name
            assert (error.errno, error.filename) == (errno.ENOENT, str(path)), name
        else:
            assert type(error) is RuntimeError, name


def test_an_oserror_for_what_was_read_has_the_file_but_no_error_number(tmp_path):
    path = tmp_path / "counts.json"
    path.write_text('{"a": 1', encoding="utf-8")
    with pytest.raises(OSError) as caught:
        PreTokenizer([]).load_word_counter(path)
    assert str(caught.value) == "Json error: EOF while parsing an object at line 1 column 8"
    assert (caught.value.errno, caught.value.filename) == (None, str(path))


def test_the_kind_of_failure_is_named_beside_the_message():
    trainer = BpeTrainer_u8_Idx([])
    trainer.add_words([("ab", 1)])
    trainer.train_until(257)
    with pytest.raises(RuntimeError) as caught:
        trainer.step()
    assert (str(caught.value), caught.value.kind) == ("No more step could be performed", "train_step")
    with pytest.raises(RuntimeError) as caught:
        trainer.train_until(10)
    assert caught.value.kind == "target_vocab_too_small"


def test_a_file_error_survives_pickling():
    error = FileError("IO error: No such file or directory (os error 2)", errno.ENOENT, "/data/x.txt")
    error.add_note("in /data/x.txt")
    back = pickle.loads(pickle.dumps(error))
    assert (type(back), str(back), back.errno, back.filename) == (FileError, str(error), errno.ENOENT, "/data/x.txt")
    assert back.__notes__ == ["in /data/x.txt"]
