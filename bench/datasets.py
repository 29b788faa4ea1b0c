"""Encoding a corpus into token shards, end to end: every file of the corpora directory
(VELLUM_CORPORA elsewhere) as one input of each kind (.txt with end-of-text lines, JSON lines,
Parquet when pyarrow is installed), with cl100k_base from the shared vocab folder (VELLUM_VOCAB
elsewhere). Each run is a fresh process on both cores, reporting its wall time and peak memory (the
fastest of three runs):
- ours: `Tokenizer.encode_dataset` on each kind, and `encode_file` on the .txt input (its ids in
  memory, no shards) for the speed to compare with;
- the loop a user writes today: documents read from the JSON lines, encoded in batches with
  tiktoken's `encode_ordinary_batch` or HF `tokenizers`' `encode_batch` (from the tokenizer.json
  that transformers' converter writes), end-of-text ids appended, arrays concatenated and saved
  with `np.save`.
MB/s of input text, millions of tokens per second, and peak RSS in MB.

Run: .venv-bench/bin/python bench/datasets.py   (also part of make bench)
"""

import json
import subprocess
import sys
import time

from common import CORPORA, EOT, PEAK_RSS_FUNCTION, WORK, print_table, save_results
from load import VOCAB, converter_json

NAME = "cl100k_base"
BATCH = 1000  # documents per batch in the loops of the peers

CHILD = PEAK_RSS_FUNCTION + """
import json, shutil, sys, time
import numpy as np
tool, kind, inputs, out = sys.argv[1:5]
descriptor = json.loads(open(sys.argv[5]).read())
ranks, pattern, specials = sys.argv[6], descriptor["pattern"], descriptor["special_tokens"]
eot = specials["<|endoftext|>"]
shutil.rmtree(out, ignore_errors=True)

def documents():
    with open(inputs, encoding="utf-8") as file:
        for line in file:
            yield json.loads(line)["text"]

def batches():
    batch = []
    for document in documents():
        batch.append(document)
        if len(batch) == {batch}:
            yield batch
            batch = []
    if batch:
        yield batch

started = time.perf_counter()
if tool == "ours":
    from vellumkit import Tokenizer
    tokenizer = Tokenizer.from_tiktoken(ranks, pattern, specials)
    started = time.perf_counter()
    if kind == "encode_file":
        tokens = len(tokenizer.encode_file(inputs))
    else:
        manifest = tokenizer.encode_dataset(inputs, out)
        tokens = sum(shard["tokens"] for shard in manifest["shards"])
else:
    if tool == "tiktoken":
        import tiktoken
        from tiktoken.load import load_tiktoken_bpe
        encoding = tiktoken.Encoding("bench", pat_str=pattern, mergeable_ranks=load_tiktoken_bpe(ranks),
                                     special_tokens=specials)
        encode = lambda batch: encoding.encode_ordinary_batch(batch)
    else:
        from tokenizers import Tokenizer as HfTokenizer
        hf = HfTokenizer.from_file(sys.argv[7])
        encode = lambda batch: [encoding.ids for encoding in hf.encode_batch(batch, add_special_tokens=False)]
    started = time.perf_counter()
    arrays = []
    for batch in batches():
        for ids in encode(batch):
            arrays.append(np.array(ids + [eot], dtype=np.uint32))
    flat = np.concatenate(arrays)
    np.save(out + ".npy", flat)
    tokens = len(flat)
print(json.dumps({{"seconds": time.perf_counter() - started, "tokens": tokens, "peak_rss_mb": peak_rss_mb()}}))
"""


def write_inputs(folder):
    """The corpus as .txt, .jsonl and (with pyarrow) .parquet inputs; its size in bytes."""
    documents = []
    for path in sorted(CORPORA.glob("*.txt")):
        documents += [doc for doc in path.read_text(encoding="utf-8").split(f"\n{EOT}\n") if doc]
    folder.mkdir(parents=True, exist_ok=True)
    inputs = {"txt": folder / "corpus.txt", "jsonl": folder / "corpus.jsonl"}
    inputs["txt"].write_text(f"\n{EOT}\n".join(documents), encoding="utf-8")
    with open(inputs["jsonl"], "w", encoding="utf-8") as file:
        file.writelines(json.dumps({"text": doc}) + "\n" for doc in documents)
    try:
        import pyarrow
        import pyarrow.parquet

        inputs["parquet"] = folder / "corpus.parquet"
        pyarrow.parquet.write_table(pyarrow.table({"text": documents}), inputs["parquet"], row_group_size=1000)
    except ImportError:
        print("pyarrow is not installed: no Parquet input")
    return inputs, sum(len(doc.encode("utf-8")) for doc in documents), len(documents)


def run(tool, kind, inputs, descriptor_path, hf_json):
    out = str(WORK / f"datasets_out_{tool}_{kind}")
    command = [sys.executable, "-P", "-c", CHILD.format(batch=BATCH), tool, kind, str(inputs), out, str(descriptor_path),
               str(VOCAB / f"{NAME}.tiktoken"), str(hf_json)]
    return json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)


def main():
    descriptor_path = VOCAB / f"{NAME}.json"
    if not descriptor_path.exists():
        print(f"{NAME}: not in {VOCAB}, skipped")
        return
    descriptor = json.loads(descriptor_path.read_text(encoding="utf-8"))
    inputs, size, documents = write_inputs(WORK / "datasets")
    hf_json = converter_json(NAME, descriptor)
    plan = [("ours", "encode_file", inputs["txt"])] + [("ours", kind, path) for kind, path in inputs.items()]
    plan += [("tiktoken", "jsonl", inputs["jsonl"]), ("tokenizers", "jsonl", inputs["jsonl"])]
    rows, results = [], {}
    baseline = None
    for tool, kind, path in plan:
        best = min((run(tool, kind, path, descriptor_path, hf_json) for _ in range(3)), key=lambda r: r["seconds"])
        mbs = size / best["seconds"] / 1e6
        baseline = baseline or mbs
        label = f"{tool} {'encode_file' if kind == 'encode_file' else 'encode_dataset' if tool == 'ours' else 'loop'}"
        rows.append([label, kind if kind != "encode_file" else "txt", f"{mbs:.1f}", f"{mbs / baseline:.2f}",
                     f"{best['tokens'] / best['seconds'] / 1e6:.2f}", f"{best['peak_rss_mb']:.0f}"])
        results[f"{tool}/{kind}"] = {**best, "mb_s": mbs}
    print_table(f"corpus to shards, {NAME}, {size / 1e6:.1f} MB in {documents} documents, both cores",
                ["tool", "input", "MB/s", "vs encode_file", "Mtokens/s", "peak RSS MB"], rows)
    print(f"results: {save_results('datasets', results)}")


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print(f"{time.perf_counter() - started:.0f} s")
