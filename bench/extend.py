"""Vocabulary surgery on production vocabularies: extension on the language a vocabulary covers
worst, and pruning to the tokens a corpus uses.

1. extend: each vocabulary of the shared vocab folder (llama3 first; VELLUM_VOCAB points
   elsewhere) extended by NEW_TOKENS tokens on the corpus file it encodes with the most tokens
   per byte, and on the one of a script outside Latin and CJK that it encodes worst (with the
   shared corpora: classical Chinese and Thai), each on its first 80% of documents; tokens per
   byte on the held-out 20% and on an English prose file, before and after, and the time the
   extension takes (counting, encoding the words, merging). The new tokens taken apart are
   checked to give the old ids of both held-out texts.
2. prune: each vocabulary cut down to the tokens that every corpus file uses (special tokens in
   them as their ids; with what they are built from), and the id map checked on every file: the
   same tokens through the map.

Run: make bench   (or .venv-bench/bin/python bench/extend.py)
"""

import json
import os
import pathlib
import sys
import time

import numpy as np

from common import CORPORA, EOT, REPO, corpus_kind, print_table, save_results
from vellumkit import Tokenizer

VOCAB = pathlib.Path(os.environ.get("VELLUM_VOCAB", REPO.parent / "shared" / "vocab"))
NAMES = ["llama3", "o200k_base", "cl100k_base"]
NEW_TOKENS = int(os.environ.get("VELLUM_NEW_TOKENS", 8000))
SAMPLE_CHARS = 2_000_000  # of each file, to find the language covered worst


def vocabulary(name):
    descriptor = json.loads((VOCAB / f"{name}.json").read_text(encoding="utf-8"))
    return Tokenizer.from_tiktoken(VOCAB / descriptor["tiktoken_file"], descriptor["pattern"],
                                   descriptor["special_tokens"])


def documents(path):
    return [doc for doc in path.read_text(encoding="utf-8").split(f"\n{EOT}\n") if doc]


def split(docs):
    cut = max(1, len(docs) * 4 // 5)
    return docs[:cut], "\n".join(docs[cut:])


def tokens_per_byte(tokenizer, text):
    return len(tokenizer.encode_ordinary(text)) / max(len(text.encode("utf-8")), 1)


def expansion(old, new):
    added = len(new.contents.merges) - len(old.merges)
    parts = {new.token_to_id(m.left + m.right): (new.token_to_id(m.left), new.token_to_id(m.right))
             for m in new.contents.merges[len(new.contents.merges) - added:]}

    def expand(ids):
        out = []
        for token_id in ids:
            out += expand(parts[token_id]) if token_id in parts else [token_id]
        return out

    return expand


def main():
    files = sorted(CORPORA.glob("*.txt"))
    names = [name for name in NAMES if (VOCAB / f"{name}.json").exists()]
    if not files or not names:
        sys.exit(f"needs corpus files in {CORPORA} and vocabularies in {VOCAB}")
    texts = {path: path.read_text(encoding="utf-8") for path in files}
    english = next((path for path in files if corpus_kind(texts[path]) == "English prose"), files[0])
    extend_rows, prune_rows, payload = [], [], {"new_tokens": NEW_TOKENS, "extend": {}, "prune": {}}
    for name in names:
        old = vocabulary(name)
        worst = lambda paths: max(paths, key=lambda path: tokens_per_byte(old, texts[path][:SAMPLE_CHARS]))  # noqa: E731
        others = [path for path in files if corpus_kind(texts[path]) == "other scripts"]
        targets = list(dict.fromkeys([worst(files)] + ([worst(others)] if others else [])))
        for target in targets:
            training, held_out = split(documents(target))
            english_held_out = split(documents(english))[1]
            started = time.perf_counter()
            new = old.extend(training, NEW_TOKENS, progress=False)
            seconds = time.perf_counter() - started
            expand = expansion(old, new)
            for text in (held_out, english_held_out):
                assert expand(new.encode_ordinary(text)) == old.encode_ordinary(text), f"{name}: expansion differs"
            figures = {
                "english": english.name, "seconds": seconds,
                "training_bytes": sum(len(doc.encode("utf-8")) for doc in training),
                "added": len(new.contents.vocab) - len(old.contents.vocab),
                "target_before": tokens_per_byte(old, held_out), "target_after": tokens_per_byte(new, held_out),
                "english_before": tokens_per_byte(old, english_held_out),
                "english_after": tokens_per_byte(new, english_held_out),
            }
            payload["extend"].setdefault(name, {})[target.name] = figures
            extend_rows.append([name, target.name, f"{figures['training_bytes'] / 1e6:.1f} MB", figures["added"],
                                f"{seconds:.1f} s", f"{figures['target_before']:.4f}", f"{figures['target_after']:.4f}",
                                f"{figures['target_after'] / figures['target_before']:.3f}",
                                f"{figures['english_before']:.4f}", f"{figures['english_after']:.4f}"])

        started = time.perf_counter()
        pruned, id_map = old.prune(corpus=[texts[path] for path in files])
        seconds = time.perf_counter() - started
        for path in files:
            before = np.array(old.encode(texts[path], allowed_special="all"), dtype=np.int64)
            after = pruned.encode(texts[path], allowed_special="all")
            assert after == id_map[before].tolist(), f"{name}: {path.name} differs"
        payload["prune"][name] = {"kept": len(pruned.contents.vocab), "of": len(old.contents.vocab),
                                  "seconds": seconds}
        prune_rows.append([name, len(old.contents.vocab), len(pruned.contents.vocab),
                           f"{len(pruned.contents.vocab) / len(old.contents.vocab):.1%}", f"{seconds:.1f} s",
                           f"{len(files)} files, same tokens through the map"])
    print_table(f"extend by {NEW_TOKENS} tokens on the files each vocabulary encodes worst (first 80% of their "
                "documents); tokens per byte on the held-out 20% and on English, before and after",
                ["vocabulary", "language file", "trained on", "added", "time", "held out before", "after", "ratio",
                 "English before", "after"], extend_rows)
    print_table(f"prune to the tokens the {len(files)} corpus files use",
                ["vocabulary", "tokens", "kept", "share", "time", "check"], prune_rows)
    print(f"\nwritten: {save_results('extend', payload)}")


if __name__ == "__main__":
    main()
