"""The command line, run as a user runs it (`python -m vellumkit`, in a child process): what each
command writes, conversions that keep every id, and exit statuses with one-line messages."""

import base64
import dataclasses
import importlib.resources
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from vellumkit import BigramCounter, BpeTrainer_u8_Idx, PreTokenizer, Tokenizer

EOT = "<|endoftext|>"
SAMPLE = "The cat sat on the mat, twice: 42 times.\n日本語 é 🙂"


def vellumkit(*args, cwd, env=None, stdin=""):
    """The command in a child started in `cwd` (not this checkout, whose vellumkit folder would
    shadow the installed package), with the variables of `env` added to the environment and
    `stdin` as its standard input."""
    environment = {key: value for key, value in os.environ.items() if key != "VELLUMKIT_ENCODINGS"}
    return subprocess.run([sys.executable, "-m", "vellumkit", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=600, env={**environment, **(env or {})}, input=stdin)


@pytest.fixture(scope="module")
def tokenizer():
    counter = PreTokenizer([EOT]).word_counter()
    counter.add_batch([SAMPLE * 3, "the mat sat on the cat", "42 43 44"] * 50)
    trainer = BpeTrainer_u8_Idx([EOT])
    trainer.add_word_counter(counter)
    trainer.train_until(320)
    return Tokenizer.from_model(trainer.validate_model())


@pytest.fixture()
def tokenizer_json(tokenizer, tmp_path):
    path = tmp_path / "tokenizer.json"
    tokenizer.save_hf(path)
    return path


def test_info_shows_what_the_tokenizer_holds(tokenizer, tokenizer_json):
    done = vellumkit("info", tokenizer_json, cwd=tokenizer_json.parent)
    assert done.returncode == 0, done.stderr
    assert f"vocabulary size: {tokenizer.vocab_size}\n" in done.stdout and '"<|endoftext|>": 0' in done.stdout


def test_info_names_the_cuts_the_normal_form_the_token_edges_and_a_tekken_file(tokenizer, tmp_path):
    cut = Tokenizer(dataclasses.replace(tokenizer.contents, isolating_patterns=(r"\p{N}{1,3}",), keep_unmatched=True,
                                        normalization="NFC", rstrip_tokens=(EOT,)))
    cut.save_hf(tmp_path / "cut.json")
    done = vellumkit("info", tmp_path / "cut.json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "cut first by:    \\p{N}{1,3}\n" in done.stdout and "(unmatched text kept)" in done.stdout
    assert "normalization:   NFC\n" in done.stdout
    assert f'["{EOT}"] take in the white space after them\n' in done.stdout
    entries = [{"rank": i, "token_bytes": base64.b64encode(bytes([i])).decode(), "token_str": None} for i in range(256)]
    (tmp_path / "tekken_tiny.json").write_text(json.dumps({
        "config": {"pattern": r"\S+|\s+", "default_num_special_tokens": 20, "default_vocab_size": 276, "version": "v3"},
        "vocab": entries}), encoding="utf-8")
    done = vellumkit("info", tmp_path / "tekken_tiny.json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "format:          Tekken\n" in done.stdout and "vocabulary size: 276\n" in done.stdout


def test_info_reads_a_sentencepiece_model_by_its_name(tmp_path):
    for module in ("sentencepiece", "google.protobuf", "mistral_common"):
        pytest.importorskip(module)
    model = importlib.resources.files("mistral_common").joinpath("data", "tokenizer.model.v1")
    done = vellumkit("info", model, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "format:          SentencePiece model\n" in done.stdout and "vocabulary size: 32000\n" in done.stdout
    assert "space marker:    '▁' (read as a space)\n" in done.stdout and "text prefix:     ' ' before the text\n" in done.stdout


def test_conversions_keep_every_id(tokenizer, tokenizer_json, tmp_path):
    expected = tokenizer.encode(SAMPLE)
    ranks = tmp_path / "ranks.tiktoken"
    done = vellumkit("convert", tokenizer_json, ranks, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "--pattern" in done.stderr  # how to read the ranks back
    pattern = tokenizer.tiktoken_pattern
    for source, target, options in [
        (ranks, tmp_path / "from_ranks.json", ["--pattern", pattern, "--special", f"{EOT}=0"]),
        (tokenizer_json, tmp_path / "pair", []),
        (tmp_path / "pair", tmp_path / "from_pair.json", ["--special", EOT]),
    ]:
        done = vellumkit("convert", source, target, *options, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
    assert Tokenizer.from_hf(tmp_path / "from_ranks.json").encode(SAMPLE) == expected
    assert Tokenizer.from_hf(tmp_path / "from_pair.json").encode(SAMPLE) == expected


def test_encode_writes_the_shards_that_encode_dataset_writes(tokenizer, tokenizer_json, tmp_path):
    (tmp_path / "in").mkdir()
    (tmp_path / "in" / "a.txt").write_text(f"{SAMPLE}\n{EOT}\nsecond document\n", encoding="utf-8")
    (tmp_path / "in" / "b.jsonl").write_text(json.dumps({"body": SAMPLE}) + "\n", encoding="utf-8")
    done = vellumkit("encode", tmp_path / "in" / "a.txt", tmp_path / "in" / "*.jsonl", "-t", tokenizer_json,
                     "-o", tmp_path / "cli", "--text-field", "body", "--shard-tokens", "20", "--threads", "2",
                     cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "3 documents" in done.stdout
    tokenizer.encode_dataset([tmp_path / "in" / "a.txt", tmp_path / "in" / "b.jsonl"], tmp_path / "api",
                             text_field="body", shard_tokens=20)
    for shard in json.loads((tmp_path / "api" / "manifest.json").read_text())["shards"]:
        assert (tmp_path / "cli" / shard["path"]).read_bytes() == (tmp_path / "api" / shard["path"]).read_bytes()


@pytest.fixture()
def workspace(tokenizer, tokenizer_json):
    """A folder with a tokenizer.json, a ranks file of the same tokens, a corpus, a file where a
    folder should be, a dataset already written (done/) and one left unfinished by a bad line
    (failed/)."""
    folder = tokenizer_json.parent
    tokenizer.save_tiktoken(folder / "ranks.tiktoken")
    (folder / "a.txt").write_text(f"{SAMPLE}\n{EOT}\nsecond\n", encoding="utf-8")
    (folder / "bad.jsonl").write_text('{"text": "fine"}\nnot json\n', encoding="utf-8")
    assert vellumkit("encode", "a.txt", "-t", "tokenizer.json", "-o", "done", cwd=folder).returncode == 0
    assert vellumkit("encode", "bad.jsonl", "-t", "tokenizer.json", "-o", "failed", cwd=folder).returncode == 1
    return folder


def listing(folder):
    return sorted(str(path.relative_to(folder)) for path in folder.rglob("*"))


# Each bad invocation: its arguments, and what its one line must say (the flag and the file).
BAD_INVOCATIONS = [
    (["info", "missing.json"], "vellumkit info: missing.json: no such tokenizer file or folder"),
    (["info", "ranks.tiktoken"], "ranks.tiktoken: a .tiktoken file holds no word pattern; give it with --pattern"),
    (["info", "ranks.tiktoken", "--pattern", "\\w+", "--special", f"{EOT}=100257"],
     f"special token '{EOT}' has id 100257, far past the ranks of ranks.tiktoken"),
    (["encode", "missing.txt", "-t", "tokenizer.json", "-o", "out"], "no such input"),
    (["encode", "a.txt", "-o", "out"], "the following arguments are required: -t/--tokenizer"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "out", "--eot", "<none>"],
     "the tokenizer has no token '<none>' to end documents with; add --eot none for none"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "out", "--bos", "<none>"],
     "the tokenizer has no token '<none>' to begin documents with; add --bos none for none"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "done"],
     "done already holds a dataset (manifest.json); add --overwrite to replace it"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "failed"],
     "failed holds an unfinished dataset (progress.json); add --resume to finish it, or --overwrite to start again"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "failed", "--resume"],
     "cannot resume in failed: the inputs, the tokenizer or the options differ"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "out", "--resume", "--overwrite"],
     "argument --overwrite: not allowed with argument --resume"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "out", "--shard-tokens", "0"],
     "argument --shard-tokens: must be at least 1, not 0"),
    (["encode", "a.txt", "-t", "tokenizer.json", "-o", "out", "--separator", ""],
     "separator must be the text of one line"),
    (["train", "a.txt", "--vocab-size", "100"],
     "a vocabulary of 100 tokens cannot be trained: training starts from 257 (the 256 bytes and 1 special token)"),
    (["train", "a.txt", "--vocab-size", "300", "-o", "a.txt/tokenizer.json"], "a.txt/tokenizer.json: "),
    (["train", "a.txt", "--vocab-size", "300", "--format", "vellum", "-o", "a.txt/folder"], "a.txt/folder: "),
    (["count", "a.txt", "-o", "nowhere/counts.json"], "nowhere/counts.json: "),
    (["convert", "tokenizer.json", "nowhere/out.json"], "nowhere/out.json: "),
    (["encode", "a.txt", "-t", "tokenizer.json"], "the shards need a folder: give it with -o"),
    (["encode", "-", "a.txt", "-t", "tokenizer.json", "-o", "out"], "- (standard input) is read alone"),
    (["encode", "-", "-t", "tokenizer.json", "-o", "out"], "- (standard input) writes its ids to standard output"),
    (["decode", "a.txt", "-t", "tokenizer.json"], "a.txt: 'The' is not an id"),
    (["prune", "tokenizer.json", "-o", "small.json", "--id-map", "map.npy"], "nothing tells what to keep"),
    (["prune", "tokenizer.json", "--size", "300", "-o", "small.json", "--id-map", "map.txt"],
     "--id-map map.txt: the map is written as a NumPy array, to a .npy file"),
    (["prune", "tokenizer.json", "--size", "10", "-o", "small.json", "--id-map", "map.npy"],
     "size 10 is below the 257 tokens that must be kept"),
    (["prune", "tokenizer.json", "--size", "300", "-o", "small.json", "--id-map", "nowhere/map.npy"], "nowhere/map.npy: "),
    (["extend", "tokenizer.json", "a.txt", "-o", "more.json"], "the following arguments are required: --add"),
    (["extend", "tokenizer.json", "a.txt", "--add", "5", "-o", "nowhere/more.json"], "nowhere/more.json: "),
    (["compare", "tokenizer.json", "tokenizer.json", "a.txt", "--html", "nowhere/r.html"], "nowhere/r.html: "),
    (["frobnicate"], "invalid choice"),
]


@pytest.mark.parametrize(("args", "message"), BAD_INVOCATIONS, ids=[" ".join(args) for args, _ in BAD_INVOCATIONS])
def test_a_bad_invocation_exits_1_with_one_line_and_writes_nothing(workspace, args, message):
    before = listing(workspace)
    done = vellumkit(*args, cwd=workspace)
    assert done.returncode == 1
    assert message in done.stderr and "Traceback" not in done.stderr
    if not done.stderr.startswith("usage:"):
        assert done.stderr.count("\n") == 1, done.stderr
    assert listing(workspace) == before


def test_overwrite_is_the_way_out_of_a_failed_run(workspace):
    done = vellumkit("encode", "a.txt", "-t", "tokenizer.json", "-o", "failed", "--overwrite", cwd=workspace)
    assert done.returncode == 0, done.stderr
    assert "1 shards" in done.stdout and "a.txt: 2 documents" in done.stdout
    assert not (workspace / "failed" / "progress.json").exists()
    assert (workspace / "failed" / "shard_00000.npy").read_bytes() == (workspace / "done" / "shard_00000.npy").read_bytes()


def test_a_ranks_file_reads_its_descriptor_and_an_encoding_is_found_by_name(tokenizer, tmp_path):
    folder = tmp_path / "encodings"
    folder.mkdir()
    tokenizer.save_tiktoken(folder / "mine.tiktoken")
    descriptor = {"name": "mine", "pattern": tokenizer.tiktoken_pattern, "special_tokens": tokenizer.special_tokens}
    (folder / "mine.json").write_text(json.dumps(descriptor), encoding="utf-8")
    for name, env in [(folder / "mine.tiktoken", None), ("mine", {"VELLUMKIT_ENCODINGS": f"/nowhere:{folder}"})]:
        done = vellumkit("info", name, cwd=tmp_path, env=env)
        assert done.returncode == 0, done.stderr
        assert f"vocabulary size: {tokenizer.vocab_size}\n" in done.stdout and '"<|endoftext|>": 0' in done.stdout
    done = vellumkit("info", "mine", cwd=tmp_path)
    assert done.returncode == 1 and "no encoding 'mine': no mine.tiktoken in the folders of VELLUMKIT_ENCODINGS" in done.stderr


def test_encode_and_decode_of_standard_input_and_of_a_shard(tokenizer, workspace):
    text = f"{SAMPLE}{EOT}\n  and more"
    done = vellumkit("encode", "-", "-t", "tokenizer.json", cwd=workspace, stdin=text)
    assert done.returncode == 0, done.stderr
    assert done.stdout == " ".join(map(str, tokenizer.encode_ordinary(text))) + "\n"
    back = vellumkit("decode", "-", "-t", "tokenizer.json", cwd=workspace, stdin=done.stdout)
    assert back.returncode == 0 and back.stdout == text, back.stderr
    framed = vellumkit("encode", "-", "-t", "tokenizer.json", "--bos", EOT, "--eot", EOT, cwd=workspace, stdin="hi")
    assert framed.stdout.split() == [str(token_id) for token_id in [0, *tokenizer.encode_ordinary("hi"), 0]]
    shard = vellumkit("decode", "done/shard_00000.npy", "-t", "tokenizer.json", cwd=workspace)
    assert shard.stdout == f"{SAMPLE}{EOT}second\n{EOT}"


def test_version_and_help_say_what_each_argument_is(tmp_path):
    from vellumkit import __version__

    assert vellumkit("--version", cwd=tmp_path).stdout == f"vellumkit {__version__}\n"
    for command, words in [("train", ["INPUT", "--vocab-size N", "the 256 bytes and the special tokens"]),
                           ("convert", ["IN", "OUT", "an encoding's name"]),
                           ("encode", ["--separator", "--overwrite", "--resume"])]:
        done = vellumkit(command, "--help", cwd=tmp_path, env={"COLUMNS": "1000"})
        assert done.returncode == 0 and all(word in done.stdout for word in words), done.stdout


def test_debug_shows_the_traceback(tokenizer_json):
    done = vellumkit("--debug", "info", "missing.json", cwd=tokenizer_json.parent)
    assert done.returncode == 1 and "Traceback" in done.stderr


def test_ctrl_c_exits_130_and_the_run_resumes_to_the_same_bytes(tokenizer_json, tmp_path):
    text = (SAMPLE + f"\n{EOT}\n") * 2000
    with open(tmp_path / "big.txt", "w", encoding="utf-8") as file:  # about 100 MB: seconds of work on one thread
        for _ in range(400):
            file.write(text)
    command = [sys.executable, "-m", "vellumkit", "encode", str(tmp_path / "big.txt"), "-t", str(tokenizer_json),
               "--shard-tokens", "20000", "--threads", "1"]
    child = subprocess.Popen(command + ["-o", str(tmp_path / "stopped")], stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    deadline = time.monotonic() + 60
    while not (tmp_path / "stopped" / "shard_00001.npy").exists() and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    child.send_signal(signal.SIGINT)
    assert child.wait(timeout=60) == 130, child.stderr.read()
    assert not (tmp_path / "stopped" / "manifest.json").exists()
    resumed = subprocess.run(command + ["-o", str(tmp_path / "stopped"), "--resume"], capture_output=True, text=True,
                             cwd=tmp_path)
    whole = subprocess.run(command + ["-o", str(tmp_path / "whole")], capture_output=True, text=True, cwd=tmp_path)
    assert resumed.returncode == whole.returncode == 0, resumed.stderr + whole.stderr
    names = sorted(path.name for path in (tmp_path / "whole").iterdir())
    assert names == sorted(path.name for path in (tmp_path / "stopped").iterdir())
    for name in names:
        if name != "manifest.json":
            assert (tmp_path / "whole" / name).read_bytes() == (tmp_path / "stopped" / name).read_bytes()
    assert np.load(tmp_path / "whole" / "shard_00000.npy", mmap_mode="r").dtype == np.uint16


def trained_on(documents, vocab_size):
    counter = PreTokenizer([EOT]).word_counter()
    counter.add_batch(documents)
    trainer = BpeTrainer_u8_Idx([EOT])
    trainer.add_word_counter(counter)
    trainer.train_until(vocab_size)
    return Tokenizer.from_model(trainer.validate_model())


def test_train_and_count_give_the_model_of_the_documents(tmp_path):
    halves = [[f"{SAMPLE} {n}" for n in range(0, 40)], [f"the mat {n} sat" for n in range(40, 80)]]
    (tmp_path / "corpus").mkdir()
    (tmp_path / "corpus" / "one.txt").write_text(f"\n{EOT}\n".join(halves[0]), encoding="utf-8")
    (tmp_path / "corpus" / "two.jsonl").write_text("".join(json.dumps({"text": t}) + "\n" for t in halves[1]),
                                                   encoding="utf-8")
    expected = trained_on(halves[0] + halves[1], 300)
    done = vellumkit("train", "corpus", "--vocab-size", 300, "--special", EOT, "-o", "whole.json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    pairs = [(merge.left, merge.right) for merge in expected.merges]
    assert [(merge.left, merge.right) for merge in Tokenizer.from_hf(tmp_path / "whole.json").merges] == pairs
    # Counted once per part, trained from the counts together.
    for name in ("one.txt", "two.jsonl"):
        done = vellumkit("count", f"corpus/{name}", "--special", EOT, "-o", f"{name}.counts.json", cwd=tmp_path)
        assert done.returncode == 0, done.stderr
    done = vellumkit("train", "--counts", "one.txt.counts.json", "--counts", "two.jsonl.counts.json",
                     "--vocab-size", 300, "--special", EOT, "--format", "vellum", "-o", "from_counts", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    again = Tokenizer.from_files(tmp_path / "from_counts" / "vocab.txt", tmp_path / "from_counts" / "merges.txt",
                                 special_tokens=[EOT])
    assert [(merge.left, merge.right) for merge in again.merges] == pairs
    assert vellumkit("train", "--vocab-size", 300, cwd=tmp_path).returncode == 1  # nothing to train on
    done = vellumkit("train", "corpus", "--vocab-size", 300, "--special", EOT, "--min-frequency", 10**6,
                     "-o", "none.json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert Tokenizer.from_hf(tmp_path / "none.json").merges == ()  # no pair is that frequent


def test_a_folder_keeps_unit_pattern_and_bigrams(tmp_path):
    """A unicode model cut at bigrams, written as a folder, reads back (info, encode) as trained."""
    poems = ["床前明月光，疑是地上霜。", "举头望明月，低头思故乡。", "春眠不觉晓，处处闻啼鸟。"]
    texts = [poem * (n + 2) for n, poem in enumerate(poems * 10)]
    (tmp_path / "zh.txt").write_text(f"\n{EOT}\n".join(texts), encoding="utf-8")
    pattern = r"\p{L}+|\p{P}+|\s+"
    done = vellumkit("train", "zh.txt", "--vocab-size", 300, "--unit", "unicode", "--special", EOT, "--pattern",
                     pattern, "--bigrams", 8, "--bigram-min-frequency", 2, "--format", "vellum", "-o", "zh",
                     cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    bigram_counter = BigramCounter(PreTokenizer([EOT], pat_str=pattern))
    bigram_counter.add_batch(texts)
    bigrams = bigram_counter.selected(8, 2)
    assert 8 <= len(bigrams) < 20
    expected = Tokenizer.train(texts, 300, special_tokens=[EOT], unit="unicode", pat_str=pattern,
                               unicode_bigrams=bigrams, progress=False)
    done = vellumkit("info", "zh", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "unit:            unicode" in done.stdout and f"unicode bigrams: {len(bigrams)}" in done.stdout
    assert "format:          vocab and merges files (vellum)" in done.stdout
    done = vellumkit("encode", "zh.txt", "-t", "zh", "-o", "shards", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    shard = np.load(tmp_path / "shards" / "shard_00000.npy")
    assert shard.tolist() == [i for text in texts for i in expected.encode_ordinary(text) + [expected.special_tokens[EOT]]]
    # tokenizer.json and ranks files cannot hold the cut: refused before any counting.
    done = vellumkit("train", "zh.txt", "--vocab-size", 300, "--bigrams", 8, cwd=tmp_path)
    assert done.returncode == 1 and "--format hf cannot cut words at Unicode bigrams" in done.stderr


def test_prune_writes_the_tokenizer_of_the_tokens_used_and_the_id_map(tokenizer, workspace):
    done = vellumkit("prune", "tokenizer.json", "--keep-used", "a.txt", "-o", "small.json", "--id-map", "map.npy",
                     cwd=workspace)
    assert done.returncode == 0, done.stderr
    small = Tokenizer.from_hf(workspace / "small.json")
    id_map = np.load(workspace / "map.npy")
    assert f"small.json: {small.vocab_size} of {tokenizer.vocab_size} tokens kept" in done.stdout
    assert small.vocab_size < tokenizer.vocab_size
    for text in SAMPLE, "second":
        assert small.encode_ordinary(text) == id_map[tokenizer.encode_ordinary(text)].tolist()
    sized = vellumkit("prune", "tokenizer.json", "--keep-used", "a.txt", "--size", "280", "--drop-special", EOT,
                      "-o", "sized", "--id-map", "sized.npy", cwd=workspace)
    assert sized.returncode == 0, sized.stderr
    assert len(Tokenizer.load(workspace / "sized").contents.vocab) == 280
    assert np.load(workspace / "sized.npy")[tokenizer.special_tokens[EOT]] == -1


def test_extend_adds_tokens_that_compare_shows(tokenizer, workspace):
    (workspace / "more.txt").write_text("zyzzyva quixotic zyzzyva quixotic\n" * 30, encoding="utf-8")
    done = vellumkit("extend", "tokenizer.json", "more.txt", "--add", "12", "--new-special", "<tool>",
                     "-o", "more.json", cwd=workspace)
    assert done.returncode == 0, done.stderr
    first = max(tokenizer.contents.vocab) + 1
    assert f"more.json: 12 new tokens, ids {first} to {first + 11}" in done.stdout
    extended = Tokenizer.from_hf(workspace / "more.json")
    assert all(extended.contents.vocab[token_id] == token for token_id, token in tokenizer.contents.vocab.items())
    assert extended.special_tokens["<tool>"] == first + 12
    shown = vellumkit("compare", "tokenizer.json", "more.json", "more.txt", "a.txt", cwd=workspace)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0].split() == ["file", "bytes", "tokens/byte", "tokenizer.json", "tokens/byte", "more.json", "ratio",
                                "chars/token", "tokenizer.json", "chars/token", "more.json"]
    more = next(line.split() for line in lines if line.startswith("more.txt"))
    text = (workspace / "more.txt").read_text(encoding="utf-8")
    assert int(more[1]) == len(text.encode("utf-8"))
    assert float(more[4]) == pytest.approx(len(extended.encode_ordinary(text)) / len(tokenizer.encode_ordinary(text)),
                                           abs=1e-3) and float(more[4]) < 0.5
    assert "tokens of more.json that tokenizer.json lacks, most used first:" in shown.stdout
    assert "  'zyzzyva': 60" in shown.stdout


@pytest.mark.skipif(os.environ.get("VELLUM_CHARTS") == "skip", reason="charts are drawn in the plain suite")
def test_compare_writes_a_page_with_a_chart_per_file(workspace):
    pytest.importorskip("matplotlib")
    shown = vellumkit("compare", "tokenizer.json", "ranks.tiktoken", "a.txt", "bad.jsonl", "--html", "report.html",
                      "--pattern", "x", cwd=workspace)
    assert shown.returncode == 1 and "bad.jsonl:2" in shown.stderr and not (workspace / "report.html").exists()
    shown = vellumkit("compare", "tokenizer.json", "tokenizer.json", "a.txt", "--html", "report.html", cwd=workspace)
    assert shown.returncode == 0, shown.stderr
    assert "tokenizer.json used no token that tokenizer.json lacks" in shown.stdout
    page = (workspace / "report.html").read_text(encoding="utf-8")
    assert page.count('<img alt="bar chart of') == 1 and "data:image/png;base64," in page and "<pre>file" in page
