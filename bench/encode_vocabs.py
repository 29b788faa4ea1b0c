"""Encoding with production vocabularies: cl100k_base, o200k_base and llama3 from the shared
vocab folder (VELLUM_VOCAB elsewhere), on every corpus file of the corpora directory
(VELLUM_CORPORA elsewhere), against tiktoken, fastokens and quicktok in the same run (the peers
are installed in the bench environment only; a peer that is missing or cannot load a vocabulary
is left out of its rows; fastokens reads Llama-3 from the tokenizer.json that transformers'
converter writes, as it cannot read those ranks).

Per corpus file, split into documents at its end-of-text lines:
- one thread, document by document: ours with a fresh Tokenizer (cold word cache), ours again
  (warm), tiktoken's encode_ordinary, fastokens' encode_ordinary, quicktok's encode_ordinary;
- two threads, the documents as one batch: ours encode_batch_to_numpy, tiktoken's
  encode_ordinary_batch, fastokens' encode_batch_flat, quicktok's encode_batch;
- the number of documents whose ids differ from tiktoken's, for every tool.
MB/s of UTF-8, best of REPEATS; ratios are to tiktoken in the same row group.

Run: .venv-bench/bin/python bench/encode_vocabs.py [VOCABULARY...]   (all three by default; also
part of make bench)
"""

import json
import os
import sys
import time

os.environ.setdefault("RAYON_NUM_THREADS", "2")

import numpy as np
import tiktoken
from tiktoken.load import load_tiktoken_bpe

from common import CORPORA, print_table, save_results
from load import VOCAB, VOCABS, converter_json
from vellumkit import Tokenizer

EOT_LINE = "\n<|endoftext|>\n"
REPEATS = 3


def best(run):
    times = []
    result = None
    for _ in range(REPEATS):
        started = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - started)
    return min(times), result


def peer_encoders(name, descriptor):
    """{tool: (encode one text to a list, encode a batch on two threads to (ids, offsets) arrays, or
    to lists for tiktoken)} of the peers that load `name`."""
    ranks = VOCAB / f"{name}.tiktoken"
    reference = tiktoken.Encoding(name, pat_str=descriptor["pattern"], mergeable_ranks=load_tiktoken_bpe(str(ranks)),
                                  special_tokens=descriptor["special_tokens"])
    peers = {"tiktoken": (reference.encode_ordinary, lambda docs: reference.encode_ordinary_batch(docs, num_threads=2))}
    try:
        import fastokens

        try:
            fast = fastokens.Tokenizer.from_tiktoken(str(ranks), pattern=descriptor["pattern"],
                                                     special_tokens=descriptor["special_tokens"])
        except Exception:  # ranks it cannot read (Llama-3's): the converter's tokenizer.json instead
            fast = fastokens.Tokenizer.from_file(str(converter_json(name, descriptor)))

        def fast_batch(docs):
            ids, offsets = fast.encode_batch_flat(docs)
            return np.frombuffer(ids, np.uint32), np.frombuffer(offsets, np.uint64)

        peers["fastokens"] = (lambda text: fast.encode_ordinary(text).ids, fast_batch)
    except Exception as error:  # a peer that cannot load the vocabulary is reported, not fatal
        print(f"fastokens: {name}: {error}")
    try:
        import quicktok

        quick = quicktok.get_encoding(name)
        peers["quicktok"] = (quick.encode_ordinary, lambda docs: quick.encode_batch(docs, threads=2))
    except Exception as error:
        print(f"quicktok: {name}: {error}")
    return peers


def measure(name, descriptor, path):
    text = path.read_text(encoding="utf-8")
    docs = text.split(EOT_LINE)
    size = len(text.encode("utf-8")) - len(EOT_LINE) * (len(docs) - 1)
    peers = peer_encoders(name, descriptor)
    reference = [peers["tiktoken"][0](doc) for doc in docs]
    rows = []

    def row(threads, tool, seconds, ids, baseline):
        if isinstance(ids, tuple):  # a flat batch: (ids, offsets)
            flat, offsets = ids
            ids = [flat[offsets[i] : offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]
        differ = sum(a != b for a, b in zip(ids, reference)) + abs(len(ids) - len(reference))
        mbs = size / seconds / 1e6
        rows.append([threads, tool, f"{mbs:.1f}", f"{mbs / baseline:.2f}x" if baseline else "1.00x", differ])
        return mbs

    ranks = VOCAB / f"{name}.tiktoken"

    def cold():
        tokenizer = Tokenizer.from_tiktoken(ranks, descriptor["pattern"], descriptor["special_tokens"])
        started = time.perf_counter()
        ids = [tokenizer.encode_ordinary(doc) for doc in docs]
        return time.perf_counter() - started, ids, tokenizer

    cold_seconds, cold_ids, warm_tokenizer = min((cold() for _ in range(REPEATS)), key=lambda run: run[0])
    tiktoken_one = size / best(lambda: [peers["tiktoken"][0](doc) for doc in docs])[0] / 1e6
    row("1 thread", "tiktoken encode_ordinary", size / tiktoken_one / 1e6, reference, None)
    row("1 thread", "ours encode_ordinary (cold)", cold_seconds, cold_ids, tiktoken_one)
    seconds, ids = best(lambda: [warm_tokenizer.encode_ordinary(doc) for doc in docs])
    row("1 thread", "ours encode_ordinary (warm)", seconds, ids, tiktoken_one)
    for tool in ("fastokens", "quicktok"):
        if tool in peers:
            seconds, ids = best(lambda: [peers[tool][0](doc) for doc in docs])
            row("1 thread", f"{tool} encode_ordinary", seconds, ids, tiktoken_one)
    seconds, ids = best(lambda: peers["tiktoken"][1](docs))
    tiktoken_two = row("2 threads", "tiktoken encode_ordinary_batch", seconds, ids, None)

    def ours_batch():
        batch = warm_tokenizer.encode_batch_to_numpy(docs, num_threads=2, disallowed_special=())
        return batch.ids, batch.offsets

    seconds, ids = best(ours_batch)
    row("2 threads", "ours encode_batch_to_numpy", seconds, ids, tiktoken_two)
    for tool in ("fastokens", "quicktok"):
        if tool in peers:
            seconds, ids = best(lambda: peers[tool][1](docs))
            row("2 threads", f"{tool} batch", seconds, ids, tiktoken_two)
    return size, len(docs), rows


def main():
    results = {}
    for name in sys.argv[1:] or VOCABS:
        descriptor_path = VOCAB / f"{name}.json"
        if not descriptor_path.exists():
            print(f"{name}: not in {VOCAB}, skipped")
            continue
        descriptor = json.loads(descriptor_path.read_text(encoding="utf-8"))
        for path in sorted(CORPORA.glob("*.txt")):
            size, documents, rows = measure(name, descriptor, path)
            print_table(f"{name} on {path.name} ({size / 1e6:.1f} MB, {documents} documents)",
                        ["threads", "tool", "MB/s", "vs tiktoken", "documents differing"], rows)
            results[f"{name}/{path.name}"] = rows
    print(f"results: {save_results('encode_vocabs', results)}")


if __name__ == "__main__":
    main()
