"""Small datasets and a small tokenizer, with readers of the shards written from them."""

import gzip
import json
import random

import numpy as np

from vellumkit import BpeTrainer_u8_Idx, PreTokenizer, Tokenizer

EOT = "<|endoftext|>"
WORDS = ["the", " cat", " sat", " on", " mat", ",", ".", "\n", " 日本語", " é", "  ", "'s", " 42", "\t", "🙂"]


def random_documents(seed, count):
    rng = random.Random(seed)
    return ["".join(rng.choice(WORDS) for _ in range(rng.randint(1, 60))).strip("\n") or "x" for _ in range(count)]


def small_tokenizer():
    counter = PreTokenizer([EOT]).word_counter()
    counter.add_batch(random_documents(1, 300))
    trainer = BpeTrainer_u8_Idx([EOT])
    trainer.add_word_counter(counter)
    trainer.train_until(400)
    return Tokenizer.from_model(trainer.validate_model())


def write_inputs(folder, documents):
    """The documents spread over a .txt file, a JSON lines file and a gzipped one, in that order."""
    folder.mkdir()
    third = len(documents) // 3
    (folder / "a.txt").write_text(f"\n{EOT}\n".join(documents[:third]) + "\n", encoding="utf-8")
    (folder / "b.jsonl").write_text("".join(json.dumps({"text": doc, "id": i}) + "\n"
                                            for i, doc in enumerate(documents[third : 2 * third])), encoding="utf-8")
    with gzip.open(folder / "c.json.gz", "wt", encoding="utf-8") as file:
        file.writelines(json.dumps({"text": doc}) + "\n" for doc in documents[2 * third :])
    # The .txt file's last document keeps the file's final line break.
    return documents[: third - 1] + [documents[third - 1] + "\n"] + documents[third:]


def read_shards(outdir):
    manifest = json.loads((outdir / "manifest.json").read_text())
    ids, documents = [], []
    for shard in manifest["shards"]:
        tokens = np.load(outdir / shard["path"], mmap_mode="r")
        starts = np.load(outdir / shard["path"].replace(".npy", ".docs.npy"))
        assert tokens.dtype == np.dtype(manifest["dtype"]) and len(tokens) == shard["tokens"] == starts[-1]
        assert len(starts) == shard["documents"] + 1
        documents += [tokens[starts[i] : starts[i + 1]].tolist() for i in range(len(starts) - 1)]
        ids.append(np.asarray(tokens))
    return manifest, documents


def file_bytes(outdir):
    return {path.name: path.read_bytes() for path in sorted(outdir.iterdir()) if path.name.startswith("shard_")}
