"""The high-level Tokenizer: same ids as the native encoder, tiktoken's special-token rules, batch
encoding on threads, lookups, saved files, training sources and pickling across processes."""

import base64
import multiprocessing
import pickle
import random
import sys
import time

import numpy as np
import pytest

from vellumkit import BpeTrainer_Character_CharIdx, BpeTrainer_u8_Idx, FewerTokens, FileError, PreTokenizer, Tokenizer

EOT = "<|endoftext|>"
PAD = "<pad>"
# Besides words, the characters that file texts must escape: wide spaces, braces, the open box.
WORDS = ["the", " cat", " sat", " on", " mat", ",", ".", "\n", " 日本語", " é", "  ", "'s", " 42", "\t", "🙂",
         "\u3000\u3000", "\u00a0b", "{x41}", "\u2423\u2423"]


def random_texts(seed, count, words=WORDS):
    rng = random.Random(seed)
    return ["".join(rng.choice(words) for _ in range(rng.randint(0, 40))) for _ in range(count)]


def trained_model(trainer_class, texts, vocab_size, bigrams=None):
    pre_tokenizer = PreTokenizer([EOT, PAD], unicode_bigrams=bigrams)
    counter = pre_tokenizer.word_counter()
    counter.add_batch(texts)
    trainer = trainer_class([EOT, PAD])
    trainer.add_word_counter(counter)
    trainer.train_until(vocab_size)
    return trainer.validate_model()


@pytest.fixture(scope="module")
def byte_model():
    return trained_model(BpeTrainer_u8_Idx, random_texts(1, 400), 420)


@pytest.fixture(scope="module")
def tokenizer(byte_model):
    return Tokenizer.from_model(byte_model)


@pytest.fixture(scope="module")
def char_tokenizer():
    model = trained_model(BpeTrainer_Character_CharIdx, random_texts(2, 400), 400, bigrams=["日本"])
    return Tokenizer.from_model(model, unicode_bigrams=["日本"])


def test_encodes_like_the_native_encoder_of_its_model(byte_model, tokenizer):
    native = byte_model.encoder()
    for text in random_texts(3, 200) + [f"a{EOT}b{PAD}", ""]:
        assert tokenizer.encode(text, allowed_special="all") == native.encode(text)
        assert tokenizer.decode(native.encode(text)) == text


def test_character_model_keeps_its_bigram_cut(char_tokenizer):
    model = trained_model(BpeTrainer_Character_CharIdx, random_texts(2, 400), 400, bigrams=["日本"])
    native = model.encoder(unicode_bigrams=["日本"])
    for text in random_texts(4, 100) + ["日本語 日本", "ÿ€𝄞"]:
        assert char_tokenizer.encode(text) == native.encode(text)
        assert char_tokenizer.decode(char_tokenizer.encode(text)) == text


@pytest.mark.parametrize(
    "allowed, disallowed, expected",
    [
        ("all", "all", ["a", EOT, "b", PAD]),
        ({EOT}, "all", ValueError),  # <pad> is disallowed as soon as it is not allowed
        ({EOT}, (), ["a", EOT, "b<pad>"]),
        (set(), (), ["a<|endoftext|>b<pad>"]),
        ({PAD}, {PAD}, ["a<|endoftext|>b", PAD]),  # allowed wins over disallowed
        (frozenset(), {EOT}, ValueError),
    ],
)
def test_special_tokens_follow_the_allowed_and_disallowed_sets(tokenizer, allowed, disallowed, expected):
    text = f"a{EOT}b{PAD}"
    if expected is ValueError:
        with pytest.raises(ValueError, match="the text holds the special token '<.*' at character (1|15),"):
            tokenizer.encode(text, allowed_special=allowed, disallowed_special=disallowed)
        # Characters, not bytes: the place as a Python string counts it.
        with pytest.raises(ValueError, match="text 1 holds the special token '<.*' at character (6|19),"):
            tokenizer.encode_batch(["ok", f"é日本 🙂 {EOT}{PAD}"], allowed_special=allowed, disallowed_special=disallowed)
        return
    pieces = [[tokenizer.special_tokens[p]] if p in tokenizer.special_tokens else tokenizer.encode_ordinary(p) for p in expected]
    ids = [i for piece in pieces for i in piece]
    assert tokenizer.encode(text, allowed_special=allowed, disallowed_special=disallowed) == ids
    assert tokenizer.encode_batch([text], allowed_special=allowed, disallowed_special=disallowed) == [ids]


def test_special_token_arguments_are_checked(tokenizer):
    with pytest.raises(ValueError, match="'<unk>', which is not a special token"):
        tokenizer.encode("x", allowed_special={"<unk>"})
    with pytest.raises(TypeError, match="not the string"):
        tokenizer.encode("x", allowed_special=EOT)
    with pytest.raises(ValueError, match="disallowed"):
        tokenizer.encode(f"x{EOT}")
    assert tokenizer.encode_ordinary(f"x{EOT}") == tokenizer.encode(f"x{EOT}", disallowed_special=())


@pytest.mark.parametrize("num_threads", [1, 2, 5])
def test_batches_encode_each_text_as_alone(tokenizer, char_tokenizer, num_threads):
    short = random_texts(5, 3000) + ["", f"{EOT}{EOT}", ""]
    long = [EOT.join(short[start : start + 300]) for start in range(0, 3000, 300)]  # encoded one call each
    for tok, texts in [(tokenizer, short), (char_tokenizer, short), (tokenizer, long)]:
        alone = [tok.encode(text, allowed_special="all") for text in texts]
        assert tok.encode_batch(texts, num_threads=num_threads, allowed_special="all") == alone
        batch = tok.encode_batch_to_numpy(texts, num_threads=num_threads, allowed_special="all")
        assert batch.ids.dtype == np.uint32 and len(batch) == len(texts)
        assert [batch[i].tolist() for i in range(len(texts))] == alone
        assert batch.offsets[-1] == len(batch.ids) == sum(map(len, alone))


def test_batches_take_any_iterable_and_refuse_a_string(tokenizer):
    assert tokenizer.encode_batch(iter(["a", "b"])) == [tokenizer.encode("a"), tokenizer.encode("b")]
    assert tokenizer.encode_batch([]) == [] and len(tokenizer.encode_batch_to_numpy([])) == 0
    with pytest.raises(TypeError):
        tokenizer.encode_batch("a text")
    with pytest.raises(ValueError, match="num_threads"):
        tokenizer.encode_batch(["a"], num_threads=0)


def test_counts_are_the_lengths_of_the_encodings_and_refuse_alike(tokenizer, char_tokenizer):
    texts = random_texts(11, 300) + ["", f"a{EOT}b{EOT}"]
    for tok in (tokenizer, char_tokenizer):
        assert [tok.count(text, allowed_special="all") for text in texts] == \
            [len(ids) for ids in tok.encode_batch(texts, allowed_special="all")]
        assert tok.count_batch(texts, num_threads=2, disallowed_special=()) == \
            [len(tok.encode_ordinary(text)) for text in texts]
    # A long text is counted in parts cut between words: the parts' ids are the whole's.
    long = f"\n{EOT}".join("\n".join(random_texts(seed, 400)) for seed in range(13, 43))
    assert len(long.encode()) > 512 * 1024
    assert tokenizer.count(long, allowed_special="all", num_threads=3) == len(tokenizer.encode(long, allowed_special="all"))
    assert char_tokenizer.count(long, disallowed_special=()) == len(char_tokenizer.encode_ordinary(long))
    with pytest.raises(ValueError, match="disallowed"):
        tokenizer.count(long)
    with pytest.raises(ValueError, match="disallowed"):
        tokenizer.count(f"x{EOT}")
    with pytest.raises(ValueError, match="text 1 holds"):
        tokenizer.count_batch(["x", f"x{EOT}"])


def test_offsets_cover_the_text_in_characters_and_bytes(tokenizer, char_tokenizer):
    texts = random_texts(12, 200) + ["", f"{EOT} \U0001F642{EOT}\u00e9"]
    for tok in (tokenizer, char_tokenizer):
        batch = tok.encode_batch_with_offsets(texts, allowed_special="all", byte_offsets=True)
        for text, (ids, spans) in zip(texts, batch):
            data = text.encode("utf-8")
            assert ids == tok.encode(text, allowed_special="all")
            # Each token's bytes are the text's bytes at its span, and the spans tile the text.
            assert [data[start:end] for start, end in spans] == [tok.id_to_token(token_id) for token_id in ids]
            assert [end for _, end in spans[:-1]] == [start for start, _ in spans[1:]]
            _, chars = tok.encode_with_offsets(text, allowed_special="all")
            for (start, end), token_id in zip(chars, ids):
                token = tok.id_to_token(token_id)
                if token.decode("utf-8", "replace") == token.decode("utf-8", "ignore"):  # whole characters
                    assert text[start:end] == token.decode("utf-8")
    # A character split into byte tokens: each of them spans the whole character.
    ids, spans = tokenizer.encode_with_offsets("\U0001F600")
    assert len(ids) > 1 and spans == [(0, 1)] * len(ids)


def test_decode_stream_returns_whole_characters_as_they_complete(tokenizer):
    text = f"the cat \U0001F600{EOT} é"  # the emoji has no token: its bytes come one by one
    ids = tokenizer.encode(text, allowed_special="all")
    stream = tokenizer.decode_stream()
    pieces = [stream.step(token_id) for token_id in ids]
    assert "".join(piece for piece in pieces if piece is not None) == text
    assert all(piece is None or "\ufffd" not in piece for piece in pieces) and None in pieces
    skipping = tokenizer.decode_stream(skip_special_tokens=True)
    with pytest.raises(ValueError, match="cannot decode"):
        skipping.step(tokenizer.vocab_size)
    first = skipping.step(ids[:2])  # a few ids at once; the refused id left the stream as it was
    assert first is not None and first + "".join(filter(None, map(skipping.step, ids[2:]))) == text.replace(EOT, "")


def test_lookups_and_decoding(tokenizer, byte_model):
    vocab = dict(byte_model.get_vocab().items())
    size = tokenizer.vocab_size
    assert size == len(vocab) == max(vocab.values()) + 1
    assert tokenizer.special_tokens == {EOT: 0, PAD: 1}
    assert tokenizer.token_to_id(" cat") == tokenizer.token_to_id(b" cat") == vocab.get(b" cat")
    assert tokenizer.token_to_id(b"\xff") == vocab[b"\xff"] and tokenizer.token_to_id("never seen") is None
    assert tokenizer.id_to_token(vocab[b"\xc3"]) == b"\xc3" and tokenizer.id_to_token(10**6) is None
    ids = [vocab[b"\xc3"], vocab[b"a"]]
    assert tokenizer.decode_bytes(ids) == b"\xc3a" and tokenizer.decode(ids) == "\ufffda"
    assert tokenizer.decode(np.array(ids, dtype=np.uint32)) == "\ufffda"
    for bad in ([size], [size + 1], np.array([size], dtype=np.uint32)):
        with pytest.raises(ValueError, match=f"{bad[0]}"):
            tokenizer.decode(bad)
    with pytest.raises(ValueError, match=f"cannot decode: Out of vocabulary idx: {size}"):
        tokenizer.decode_bytes([size])


def test_encode_file_equals_encoding_the_text(tokenizer, tmp_path):
    text = f"\n{EOT}\n".join(random_texts(6, 300))
    path = tmp_path / "corpus.txt"
    path.write_text(text, encoding="utf-8")
    for num_chunks in (None, 1, 7):
        assert tokenizer.encode_file(path, num_chunks=num_chunks).tolist() == tokenizer.encode(text, allowed_special="all")


@pytest.mark.parametrize("fmt", ["vellum", "gpt2", "hf"])
def test_saved_files_load_back_equal(tokenizer, tmp_path, fmt):
    tokenizer.save_files(tmp_path / "vocab.json", tmp_path / "merges.txt", format=fmt)
    loaded = Tokenizer.from_files(tmp_path / "vocab.json", tmp_path / "merges.txt", format=fmt, special_tokens=[EOT, PAD])
    merges = tokenizer.merges if fmt != "hf" else tuple(m._replace(frequency=0) for m in tokenizer.merges)
    assert loaded.merges == merges and loaded.get_vocab() == tokenizer.get_vocab()
    if fmt == "hf":
        assert (tmp_path / "merges.txt").read_text(encoding="utf-8").startswith("#version: 0.2\n")


@pytest.mark.parametrize("fmt", ["vellum", "gpt2", "hf"])
def test_a_saved_folder_loads_back_whole(tokenizer, char_tokenizer, tmp_path, fmt):
    tokenizer.save(tmp_path / "byte", format=fmt)
    loaded = Tokenizer.load(tmp_path / "byte")
    assert loaded.special_tokens == tokenizer.special_tokens and loaded.pat_str == tokenizer.pat_str
    assert loaded.encode("the cat<|endoftext|>", allowed_special="all") == tokenizer.encode(
        "the cat<|endoftext|>", allowed_special="all")
    if fmt != "hf":  # the hf merges file keeps no frequencies
        assert loaded == tokenizer
    char_tokenizer.save(tmp_path / "char")
    assert Tokenizer.load(tmp_path / "char") == char_tokenizer
    with pytest.raises(FileError, match="no tokenizer folder"):
        Tokenizer.load(tmp_path / "missing")


def test_a_ranked_tokenizer_saved_as_a_folder_keeps_merging_by_rank(tmp_path):
    ranked = Tokenizer.from_tiktoken(write_ranks(tmp_path / "r.tiktoken", "YWI= 256", "YmM= 257", "YWJj 258"),
                                     r"\S+|\s+", {})
    ranked.save(tmp_path / "folder", format="hf")
    assert Tokenizer.load(tmp_path / "folder") == ranked


def test_files_of_a_model_load_here_and_ours_load_natively(byte_model, char_tokenizer, tmp_path):
    byte_model.save_vocab(tmp_path / "v.json", "gpt2")
    byte_model.save_merges_txt(tmp_path / "m.txt", "gpt2")
    assert Tokenizer.from_files(tmp_path / "v.json", tmp_path / "m.txt", format="gpt2", special_tokens=[EOT, PAD]) == (
        Tokenizer.from_model(byte_model))
    char_tokenizer.save_files(tmp_path / "cv.json", tmp_path / "cm.txt")
    loaded = Tokenizer.from_files(tmp_path / "cv.json", tmp_path / "cm.txt", unit="unicode", special_tokens=[EOT, PAD],
                                  unicode_bigrams=["日本"])
    assert loaded == char_tokenizer
    with pytest.raises(ValueError, match="cannot hold a 'unicode' model"):
        char_tokenizer.save_files(tmp_path / "x.json", tmp_path / "x.txt", format="gpt2")


@pytest.mark.parametrize(
    "vocab, merges, message",
    [
        ('{"a": 0, "b": 1}', "a b\n", "cannot make an encoder"),  # the merge's token ab is missing
        ('{"a": 0, "b": 1, "ab": 2}', "a b c\n", "main parts is not 2 at line 0"),
        ('{"a": 0, "\u2423": 0}', "", "id 0 is given to two tokens"),
        ('{"a": 0, "b": 1, "a": 2}', "", "the token is given a second id, 2"),  # id 0 would decode to nothing
        ('{"\u2423": 0, "{u0020}": 1}', "", "has two ids, 0 and 1"),  # both texts are the space
        ('{"{x100}": 0}', "", "Character not in printable set: x100"),
        ('["a"]', "", "expected a JSON object"),
        ('{"{xc3}{xa9}": 0}', "", "must be canonical Unicode content"),  # in the unicode unit, raw C3 A9 must be é
    ],
)
def test_bad_files_are_refused(tmp_path, vocab, merges, message):
    (tmp_path / "v.json").write_text(vocab, encoding="utf-8")
    (tmp_path / "m.txt").write_text(merges, encoding="utf-8")
    with pytest.raises(ValueError, match=message):
        Tokenizer.from_files(tmp_path / "v.json", tmp_path / "m.txt", unit="unicode")


def write_ranks(path, *lines):
    """A ranks file of the 256 bytes, then `lines`."""
    byte_lines = [f"{base64.b64encode(bytes([byte])).decode()} {byte}" for byte in range(256)]
    path.write_text("\n".join(byte_lines + list(lines)) + "\n", encoding="ascii")
    return path


@pytest.mark.parametrize(("lines", "specials", "message"), [
    (["YWI= 256", "YWI= 257"], {}, "line 258 of the ranks file gives the token of line 257 again"),
    (["YWI= 256", "YWI= 256"], {}, "line 258 of the ranks file gives the token of line 257 again"),
    (["YWI= 256", "Y2Q= 256"], {}, "rank 256 is given to two tokens"),
    (["YWI= 256"], {"<a>": 257, "<b>": 257}, "special tokens '<a>' and '<b>' share id 257"),
    (["YWI= 256"], {"<a>": 256}, "special token '<a>' has id 256, which a ranked token already has"),
])
def test_bad_ranks_files_are_refused(tmp_path, lines, specials, message):
    with pytest.raises(ValueError, match=message):
        Tokenizer.from_tiktoken(write_ranks(tmp_path / "bad.tiktoken", *lines), r"\S+|\s+", specials)


def test_a_long_token_loads_in_time_linear_in_its_size(tmp_path):
    """Loading derives merges by splitting each token in two: at every byte, a 16 MiB token took
    hours. Only splits whose halves have the lengths of tokens are tried."""
    token = b"ab" * (8 << 20)
    path = write_ranks(tmp_path / "long.tiktoken", "YWI= 256", f"{base64.b64encode(token).decode()} 257")
    started = time.perf_counter()
    tokenizer = Tokenizer.from_tiktoken(path, r"\S+|\s+", {})
    assert time.perf_counter() - started < 10
    assert tokenizer.encode("abab" + "ab" * 3) == [256] * 5 and tokenizer.decode_bytes([257]) == token


def test_special_tokens_must_be_in_the_vocabulary(tokenizer):
    contents = tokenizer.contents
    with pytest.raises(ValueError, match="'<mask>' is not in the vocabulary"):
        Tokenizer(type(contents)(**{**contents.__dict__, "special_tokens": ("<mask>",)}))


def test_every_kind_of_source_trains_the_same_model(tmp_path):
    texts = random_texts(7, 300)
    folder = tmp_path / "corpus"
    folder.mkdir()
    for index in range(3):
        (folder / f"part{index}.txt").write_text("\n".join(texts[index::3]) + "\n", encoding="utf-8")
    files = sorted(folder.iterdir())
    whole_files = [path.read_text(encoding="utf-8") for path in files]
    trained = [
        Tokenizer.train(source, 350, progress=False)
        for source in (folder, str(folder), files, (path for path in files), whole_files, iter(whole_files))
    ]
    assert all(tok == trained[0] for tok in trained)
    assert trained[0].vocab_size == 350
    with pytest.raises(FileError, match="neither a file nor a directory"):
        Tokenizer.train(tmp_path / "missing", 300, progress=False)
    with pytest.raises(TypeError, match="texts"):
        Tokenizer.train([1, 2], 300, progress=False)


def test_training_on_a_file_counts_it_as_the_file_counting_does(tmp_path):
    # Words that span lines ("\n\n", " \n") are counted whole, as in the native file counting.
    path = tmp_path / "corpus.txt"
    path.write_text("\n\n".join(" \n ".join(random_texts(seed, 40)) for seed in range(12)), encoding="utf-8")
    trainer = BpeTrainer_u8_Idx([EOT])
    trainer.add_words(list(PreTokenizer([EOT]).get_words_from_file(path).items()))
    trainer.train_until(420)
    expected = Tokenizer.from_model(trainer.validate_model())
    assert Tokenizer.train(path, 420, progress=False).merges == expected.merges


def test_progress_bars_train_the_same_model(capsys, monkeypatch):
    pytest.importorskip("tqdm")
    monkeypatch.setattr(sys.stderr, "isatty", lambda: True)
    texts = random_texts(8, 300)
    with_bars = Tokenizer.train(texts, 380, unit="unicode", progress=True)
    assert "merging" in capsys.readouterr().err
    assert with_bars == Tokenizer.train(texts, 380, unit="unicode", progress=False)
    # Running out of pairs ends the bar's loop as it ends train_until.
    assert Tokenizer.train(["ab ab"], 1000, progress=True) == Tokenizer.train(["ab ab"], 1000, progress=False)


@pytest.mark.parametrize(("size", "unit", "error", "message"), [
    (-1, "byte", ValueError, "a vocabulary of -1 tokens cannot be trained: training starts from 257 (the 256 bytes "
                             "and 1 special token)"),
    (256, "byte", ValueError, "training starts from 257"),
    (2, "unicode", ValueError, "training starts from 257 (the tokens the trainer holds before its first merge)"),
    (300.0, "byte", TypeError, "vocab_size must be an int, not float"),
])
def test_a_size_that_training_cannot_reach_is_refused(size, unit, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        Tokenizer.train(["ab ab ba"], size, unit=unit, progress=False)


def test_a_corpus_that_runs_out_of_pairs_says_so():
    with pytest.warns(FewerTokens, match="the corpus has no more pairs to merge: 259 tokens, not 1000") as caught:
        tokenizer = Tokenizer.train(["ab ab"], 1000, progress=False)
    assert caught[0].filename == __file__  # the line that called, not one inside the package
    assert tokenizer.vocab_size == 259  # the bytes, <|endoftext|>, "ab" and " ab"
    assert Tokenizer.train(["ab ab"], 257, progress=False).vocab_size == 257  # the start itself: no merge


def test_the_repr_names_a_few_special_tokens():
    specials = [f"<|s{n}|>" for n in range(10)]
    tokenizer = Tokenizer.train(["ab ab"], 266, special_tokens=specials, progress=False)
    assert repr(tokenizer) == ("Tokenizer(unit='byte', vocab_size=266, merges=0, special_tokens=['<|s0|>', '<|s1|>', "
                               "'<|s2|>', '<|s3|>', '<|s4|>', '<|s5|>', '<|s6|>', '<|s7|>', ... 2 more])")


def test_pickles_by_contents(tokenizer, char_tokenizer):
    for tok in (tokenizer, char_tokenizer):
        copy = pickle.loads(pickle.dumps(tok))
        assert copy == tok and copy.encode_batch(["日本語 the cat"]) == tok.encode_batch(["日本語 the cat"])


def _encode_in_worker(arguments):
    tok, text = arguments
    return tok, tok.encode(text, allowed_special="all")


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_travels_to_worker_processes(tokenizer, method):
    texts = random_texts(9, 4) + [f"a{EOT}"]
    with multiprocessing.get_context(method).Pool(2) as pool:
        results = pool.map(_encode_in_worker, [(tokenizer, text) for text in texts])
    assert [ids for _, ids in results] == [tokenizer.encode(text, allowed_special="all") for text in texts]
    assert all(tok == tokenizer for tok, _ in results)


def test_version_matches_the_installed_metadata():
    import importlib.metadata

    import vellumkit

    try:
        installed = importlib.metadata.version("vellumkit")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("the package is imported from a copy without its metadata")
    assert vellumkit.__version__ == installed


@pytest.mark.parametrize("min_frequency", [2, 25, 10**6])
def test_min_frequency_stops_before_the_first_rarer_pair(min_frequency):
    texts = random_texts(3, 300)
    full = Tokenizer.train(texts, 450, special_tokens=[EOT], progress=False)
    stopped = Tokenizer.train(texts, 450, special_tokens=[EOT], min_frequency=min_frequency, progress=False)
    kept = []
    for merge in full.merges:
        if merge.frequency < min_frequency:
            break
        kept.append(merge)
    assert stopped.merges == tuple(kept)
    assert stopped.vocab_size == full.vocab_size - (len(full.merges) - len(kept))
    assert stopped.decode(stopped.encode(texts[0])) == texts[0]
