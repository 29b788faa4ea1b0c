"""Drop-in use: transformers' fast tokenizers with and without vellumkit's patch (next to the
peers' patches), counting tokens against encoding them, offsets and streaming decode against HF
tokenizers.

1. transformers: a fast tokenizer loaded with AutoTokenizer from a folder holding the tokenizer.json
   that transformers' TikTokenConverter writes for each production vocabulary of the shared vocab
   folder (llama3 and o200k_base; VELLUM_VOCAB points elsewhere), called on a batch of documents
   (every document of every corpus file, cut to 20,000 characters; VELLUM_CORPORA points
   elsewhere) three ways: plain, padded and truncated to NumPy arrays, and one document per call.
   Each tool runs in a fresh process: transformers as it is, after `vellumkit.patch_transformers()`,
   after `fastokens.patch_transformers()` and after quicktok's patch where the installed quicktok
   offers one. The ids of every patched run are checked against unpatched transformers'.
2. count: `Tokenizer.count` per document and on each whole corpus file, and `count_batch`, against
   `len(encode_ordinary(...))` and `encode_ordinary_batch` in the same process (and tiktoken's
   `len(encode_ordinary(...))` for reference).
3. offsets: `encode_batch_with_offsets` against HF tokenizers' `encode_batch` (which always
   computes offsets), the same offsets checked.
4. streaming decode: a document's ids fed one at a time to `decode_stream().step` and to HF's
   `DecodeStream.step`, the same text checked; microseconds per id.

Times are the best of REPEATS runs (warm: a first call is made before timing); ratios are from
this run. Two cores: batch calls use both.

Run: make bench   (or .venv-bench/bin/python bench/dropin.py)
"""

import json
import os
import subprocess
import sys
import time

os.environ.setdefault("TRANSFORMERS_VERBOSITY", "error")

from common import CORPORA, EOT, WORK, best_time, print_table, save_results
from load import VOCAB, converter_json
from vellumkit import Tokenizer

VOCABS = ["llama3", "o200k_base"]
DOC_CHARS = 20_000
REPEATS = 3
PATCHES = ["transformers", "vellumkit", "fastokens", "quicktok"]

CHILD = """
import hashlib, json, sys, time
tool, folder, docs_path, repeats = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with open(docs_path, encoding="utf-8") as file:
    docs = json.load(file)
if tool == "vellumkit":
    import vellumkit
    vellumkit.patch_transformers()
elif tool == "fastokens":
    import fastokens
    fastokens.patch_transformers()
elif tool == "quicktok":
    import quicktok
    if not hasattr(quicktok, "patch_transformers"):
        raise SystemExit("the installed quicktok offers no patch_transformers")
    quicktok.patch_transformers()
import transformers
tok = transformers.AutoTokenizer.from_pretrained(folder)
short = [doc[:2000] for doc in docs[:2000]]
work = {
    "batch": lambda: tok(docs)["input_ids"],
    "padded to NumPy": lambda: tok(docs, padding=True, truncation=True, max_length=1024,
                                   return_tensors="np")["input_ids"].tolist(),
    "one per call": lambda: [tok(doc)["input_ids"] for doc in short],
}
result = {}
for name, run in work.items():
    ids = run()
    best = float("inf")
    for _ in range(repeats):
        started = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - started)
    digest = hashlib.sha256(json.dumps(ids).encode()).hexdigest()
    result[name] = {"seconds": best, "digest": digest}
print(json.dumps(result))
"""


def documents():
    """Every document of every corpus file, cut to DOC_CHARS characters, and their size in bytes."""
    docs = []
    for path in sorted(CORPORA.glob("*.txt")):
        docs += [doc[:DOC_CHARS] for doc in path.read_text(encoding="utf-8").split(f"\n{EOT}\n") if doc]
    return docs, sum(len(doc.encode("utf-8")) for doc in docs)


def model_folder(name, descriptor):
    """A transformers model folder with the converter's tokenizer.json of a vocabulary."""
    folder = WORK / f"dropin_{name}"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "tokenizer.json").write_bytes(converter_json(name, descriptor).read_bytes())
    specials = descriptor["special_tokens"]
    config = {"tokenizer_class": "PreTrainedTokenizerFast", "model_max_length": 1 << 20,
              "pad_token": min(specials, key=specials.__getitem__)}
    (folder / "tokenizer_config.json").write_text(json.dumps(config), encoding="utf-8")
    return folder


def run_patched(tool, folder, docs_path):
    command = [sys.executable, "-P", "-c", CHILD, tool, str(folder), str(docs_path), str(REPEATS)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        lines = done.stderr.strip().splitlines()
        return lines[-1] if lines else f"exit status {done.returncode}"
    return json.loads(done.stdout.strip().splitlines()[-1])


def transformers_rows(names, docs, size):
    docs_path = WORK / "dropin_docs.json"
    docs_path.write_text(json.dumps(docs), encoding="utf-8")
    short_bytes = sum(len(doc[:2000].encode("utf-8")) for doc in docs[:2000])
    rows, payload = [], {}
    for name in names:
        descriptor = json.loads((VOCAB / f"{name}.json").read_text(encoding="utf-8"))
        folder = model_folder(name, descriptor)
        results = {tool: run_patched(tool, folder, docs_path) for tool in PATCHES}
        payload[name] = results
        reference = results["transformers"]
        for tool, result in results.items():
            if isinstance(result, str):
                rows.append([name, tool, "-", "-", "-", result[:70]])
                continue
            cells = []
            for workload in ("batch", "padded to NumPy", "one per call"):
                seconds = result[workload]["seconds"]
                mb = (short_bytes if workload == "one per call" else size) / seconds / 1e6
                ratio = reference[workload]["seconds"] / seconds if isinstance(reference, dict) else float("nan")
                same = not isinstance(reference, dict) or result[workload]["digest"] == reference[workload]["digest"]
                cells.append(f"{mb:.1f} MB/s ({ratio:.2f}x)" + ("" if same else " DIFFERENT IDS"))
            rows.append([name, tool, *cells, ""])
    print_table(f"transformers fast tokenizer, {len(docs)} documents, {size / 1e6:.1f} MB (ratio: unpatched time / time)",
                ["vocabulary", "patch", "batch", "padded to NumPy", "one per call", "note"], rows)
    return payload


def count_rows(tokenizer, docs, size, reference):
    rows = []
    encode_each, lengths = best_time(lambda: [len(tokenizer.encode_ordinary(doc)) for doc in docs], REPEATS)
    count_each, counts = best_time(lambda: [tokenizer.count(doc, disallowed_special=()) for doc in docs], REPEATS)
    assert counts == lengths
    tiktoken_each, theirs = best_time(lambda: [len(reference.encode_ordinary(doc)) for doc in docs], REPEATS)
    assert theirs == lengths
    rows.append(["documents, one per call", f"{size / encode_each / 1e6:.1f}", f"{size / count_each / 1e6:.1f}",
                 f"{encode_each / count_each:.2f}", f"{size / tiktoken_each / 1e6:.1f}"])
    encode_batch, lengths = best_time(lambda: [len(ids) for ids in tokenizer.encode_ordinary_batch(docs)], REPEATS)
    count_batch, counts = best_time(lambda: tokenizer.count_batch(docs, disallowed_special=()), REPEATS)
    assert counts == lengths
    rows.append(["documents, one batch", f"{size / encode_batch / 1e6:.1f}", f"{size / count_batch / 1e6:.1f}",
                 f"{encode_batch / count_batch:.2f}", "-"])
    for path in sorted(CORPORA.glob("*.txt")):
        text = path.read_text(encoding="utf-8")
        text_size = len(text.encode("utf-8"))
        encode_whole, length = best_time(lambda: len(tokenizer.encode_ordinary(text)), REPEATS)
        count_whole, count = best_time(lambda: tokenizer.count(text, disallowed_special=()), REPEATS)
        assert count == length
        tiktoken_whole, theirs = best_time(lambda: len(reference.encode_ordinary(text)), REPEATS)
        rows.append([f"{path.name}, whole", f"{text_size / encode_whole / 1e6:.1f}",
                     f"{text_size / count_whole / 1e6:.1f}", f"{encode_whole / count_whole:.2f}",
                     f"{text_size / tiktoken_whole / 1e6:.1f}"])
    print_table("count against encode + len, MB/s (ratio: encode time / count time)",
                ["text", "encode_ordinary + len", "count", "ratio", "tiktoken encode_ordinary + len"], rows)
    return rows


def offsets_and_streams(tokenizer, hf, docs, size):
    from tokenizers.decoders import DecodeStream

    ours_time, ours = best_time(lambda: tokenizer.encode_batch_with_offsets(docs, allowed_special="all"), REPEATS)
    hf_time, theirs = best_time(lambda: hf.encode_batch(docs, add_special_tokens=False), REPEATS)
    assert [offsets for _, offsets in ours] == [encoding.offsets for encoding in theirs]
    ids = [token_id for doc_ids, _ in ours[:200] for token_id in doc_ids]

    def stream_ours():
        stream = tokenizer.decode_stream()
        return "".join(filter(None, map(stream.step, ids)))

    def stream_hf():
        stream = DecodeStream(skip_special_tokens=False)
        return "".join(filter(None, (stream.step(hf, token_id) for token_id in ids)))

    ours_stream, text = best_time(stream_ours, REPEATS)
    hf_stream, hf_text = best_time(stream_hf, REPEATS)
    assert text == hf_text
    rows = [["offsets of every document, one batch", f"{size / ours_time / 1e6:.1f} MB/s",
             f"{size / hf_time / 1e6:.1f} MB/s", f"{hf_time / ours_time:.2f}"],
            [f"streaming decode, {len(ids)} ids one at a time", f"{ours_stream / len(ids) * 1e6:.2f} us/id",
             f"{hf_stream / len(ids) * 1e6:.2f} us/id", f"{hf_stream / ours_stream:.2f}"]]
    print_table("offsets and streaming decode (ratio: HF tokenizers' time / ours)", ["work", "ours", "HF tokenizers",
                                                                                       "ratio"], rows)
    return rows


def main():
    names = [name for name in VOCABS if (VOCAB / f"{name}.tiktoken").exists() and (VOCAB / f"{name}.json").exists()]
    if not names:
        print(f"no vocabularies in {VOCAB}; nothing to measure")
        return
    docs, size = documents()
    if not docs:
        raise SystemExit(f"no corpora in {CORPORA} (VELLUM_CORPORA points elsewhere)")
    payload = {"documents": len(docs), "bytes": size, "transformers": transformers_rows(names, docs, size)}
    import tiktoken
    import tiktoken.load
    import tokenizers

    name = names[-1]
    descriptor = json.loads((VOCAB / f"{name}.json").read_text(encoding="utf-8"))
    tokenizer = Tokenizer.from_tiktoken(VOCAB / f"{name}.tiktoken", descriptor["pattern"], descriptor["special_tokens"])
    reference = tiktoken.Encoding(name, pat_str=descriptor["pattern"], special_tokens=descriptor["special_tokens"],
                                  mergeable_ranks=tiktoken.load.load_tiktoken_bpe(str(VOCAB / f"{name}.tiktoken")))
    print(f"\n{name}, {len(docs)} documents, {size / 1e6:.1f} MB")
    payload["count"] = count_rows(tokenizer, docs, size, reference)
    hf = tokenizers.Tokenizer.from_file(str(converter_json(name, descriptor)))
    payload["offsets_and_streams"] = offsets_and_streams(Tokenizer.from_hf(converter_json(name, descriptor)), hf,
                                                         docs, size)
    print(f"\nwritten: {save_results('dropin', payload)}")


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print(f"({time.perf_counter() - started:.0f} s)")
