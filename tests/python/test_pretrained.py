"""Model folders and hub-cache names: which file of a folder is read, the added tokens of
tokenizer_config.json (against transformers loading the same folder), the hub cache's layout, and
the command line taking the same names."""

import json
import os
import subprocess
import sys

import pytest

from identity_checks import trained_byte_level
from vellumkit import FileError, Tokenizer

tokenizers = pytest.importorskip("tokenizers")

TEXT = "The 7th fox's tail, 49 metres long.\n" * 3 + "<|im_start|>user hi<|im_end|> tail"


@pytest.fixture(scope="module")
def model_folder(tmp_path_factory):
    """A folder as a hub download has it: tokenizer.json of a trained byte-level model, and a
    tokenizer_config.json whose added tokens include two the tokenizer.json does not list."""
    folder = tmp_path_factory.mktemp("model")
    text = "".join(f"The {n}th fox's tail, {n * 7} metres long.\n" for n in range(300))
    hf = trained_byte_level(folder, text, 300, special_tokens=["<|endoftext|>"])
    hf.save(str(folder / "tokenizer.json"))
    (folder / "corpus.txt").unlink()
    size = hf.get_vocab_size()
    # <|im_end|> takes in the white space after it.
    added = {str(token_id): {"content": content, "lstrip": False, "rstrip": content == "<|im_end|>",
                             "normalized": False, "single_word": False, "special": True}
             for token_id, content in [(0, "<|endoftext|>"), (size, "<|im_start|>"), (size + 1, "<|im_end|>")]}
    (folder / "tokenizer_config.json").write_text(json.dumps(
        {"tokenizer_class": "PreTrainedTokenizerFast", "added_tokens_decoder": added}), encoding="utf-8")
    return folder


def test_a_model_folder_encodes_as_transformers_loads_it(model_folder):
    transformers = pytest.importorskip("transformers")
    theirs = transformers.AutoTokenizer.from_pretrained(str(model_folder))
    ours = Tokenizer.from_pretrained(model_folder)
    assert ours.special_tokens["<|im_start|>"] == theirs.convert_tokens_to_ids("<|im_start|>")
    assert ours.encode(TEXT, allowed_special="all") == theirs(TEXT, add_special_tokens=False)["input_ids"]


@pytest.mark.parametrize("files, form", [
    (["tokenizer.json", "tokenizer.model", "tekken.json", "settings.json"], "tokenizer.json"),
    (["tekken.json", "tokenizer.model"], "Tekken"),
    (["tekken_240911.json", "vocab.json", "merges.txt"], "Tekken"),
    (["tokenizer.model", "vocab.json", "merges.txt"], "SentencePiece model"),
    (["settings.json", "vocab.json", "merges.txt"], "saved folder"),
    (["vocab.json", "merges.txt"], "vocab and merges"),
])
def test_the_first_tokenizer_of_a_folder_is_read(tmp_path, files, form):
    from vellumkit._formats.pretrained import tokenizer_file

    for name in files:
        (tmp_path / name).write_text("")
    assert tokenizer_file(tmp_path)[0] == form


def test_saved_and_pair_folders_read_back(model_folder, tmp_path):
    ours = Tokenizer.from_pretrained(model_folder)
    ours.save(tmp_path / "saved")
    assert Tokenizer.from_pretrained(tmp_path / "saved") == ours
    plain = Tokenizer.from_hf(model_folder / "tokenizer.json")
    plain.save(tmp_path / "pair", format="hf")
    (tmp_path / "pair" / "settings.json").unlink()
    assert Tokenizer.from_pretrained(tmp_path / "pair").encode_ordinary(TEXT) == plain.encode_ordinary(TEXT)


def test_an_added_token_at_an_id_the_tokenizer_gives_another_is_refused(model_folder, tmp_path):
    (tmp_path / "tokenizer.json").write_bytes((model_folder / "tokenizer.json").read_bytes())
    (tmp_path / "tokenizer_config.json").write_text(json.dumps({"added_tokens_decoder": {"5": {"content": "<x>"}}}),
                                                    encoding="utf-8")
    with pytest.raises(ValueError, match="gives id 5 to '<x>'"):
        Tokenizer.from_pretrained(tmp_path)


def hub_cache(root, name, folder, revision_hash="0123abcd"):
    """`folder`'s files laid out as HF's hub cache keeps a download: blobs, a snapshot of links to
    them, and refs/main naming the snapshot."""
    repo = root / ("models--" + name.replace("/", "--"))
    (repo / "blobs").mkdir(parents=True)
    (repo / "snapshots" / revision_hash).mkdir(parents=True)
    (repo / "refs").mkdir()
    (repo / "refs" / "main").write_text(revision_hash)
    for index, path in enumerate(sorted(folder.iterdir())):
        blob = repo / "blobs" / f"blob{index}"
        blob.write_bytes(path.read_bytes())
        (repo / "snapshots" / revision_hash / path.name).symlink_to(os.path.relpath(blob, blob.parent.parent / "snapshots" / revision_hash))
    return repo


def test_model_names_are_found_in_the_hub_cache_only(model_folder, tmp_path, monkeypatch):
    hub_cache(tmp_path / "hub", "owner/tiny-model.v2", model_folder)
    monkeypatch.setenv("HF_HUB_CACHE", str(tmp_path / "hub"))
    expected = Tokenizer.from_pretrained(model_folder)
    assert Tokenizer.from_pretrained("owner/tiny-model.v2") == expected
    assert Tokenizer.from_pretrained("owner/tiny-model.v2", revision="0123abcd") == expected
    for missing in ["owner/other", "owner/tiny-model.v2@x", "a/b/c"]:
        with pytest.raises(FileError, match="HF hub cache") as raised:
            Tokenizer.from_pretrained(missing)
        assert str(tmp_path / "hub") in str(raised.value)
    with pytest.raises(FileError, match="no tokenizer"):
        Tokenizer.from_pretrained(tmp_path / "hub")


def test_the_command_line_takes_model_folders_and_names(model_folder, tmp_path):
    hub_cache(tmp_path / "hub", "owner/tiny", model_folder)
    env = {**os.environ, "HF_HUB_CACHE": str(tmp_path / "hub")}
    (tmp_path / "in.txt").write_text(TEXT, encoding="utf-8")
    for name in ["owner/tiny", str(model_folder)]:
        info = subprocess.run([sys.executable, "-m", "vellumkit", "info", name], capture_output=True, text=True,
                              cwd=tmp_path, env=env, timeout=300)
        assert info.returncode == 0, info.stderr
        assert "model folder" in info.stdout and "tokenizer.json" in info.stdout
    converted = subprocess.run([sys.executable, "-m", "vellumkit", "convert", "owner/tiny", "out.json"],
                               capture_output=True, text=True, cwd=tmp_path, env=env, timeout=300)
    assert converted.returncode == 0, converted.stderr
    expected = Tokenizer.from_pretrained(model_folder).encode(TEXT, allowed_special="all")
    assert Tokenizer.from_hf(tmp_path / "out.json").encode(TEXT, allowed_special="all") == expected
