"""Encoding with production vocabularies: cl100k_base, o200k_base and llama3 from the shared
vocab folder (VELLUM_VOCAB elsewhere), on every corpus file of the corpora directory
(VELLUM_CORPORA elsewhere), against tiktoken, fastokens and quicktok in the same run (the peers
are installed in the bench environment only; a peer that is missing or cannot load a vocabulary
is left out of its rows; fastokens reads Llama-3 from the tokenizer.json that transformers'
converter writes, as it cannot read those ranks).

Per corpus file, split into documents at its end-of-text lines:
- one thread, document by document, in a child process pinned to one core (fastokens runs
  threads of its own inside one call; pinned, every tool has the same one core), each tool's
  encode_ordinary cold (a freshly loaded tool's first pass: its caches empty) and warm (further
  passes of the same object);
- two threads, the documents as one batch, on both cores, warm: ours encode_batch_to_numpy,
  tiktoken's encode_ordinary_batch, fastokens' encode_batch_flat, quicktok's encode_batch;
- the number of documents whose ids differ from tiktoken's, for every tool.
MB/s of UTF-8, best of REPEATS; ratios are to tiktoken in the same row group. The summary gives,
per vocabulary, the geometric mean over the corpora of each tool's ratio to tiktoken, and of
ours to the fastest peer of each corpus on the same measure.

Run: .venv-bench/bin/python bench/encode_vocabs.py [VOCABULARY...]   (all three by default; also
part of make bench)
"""

import collections
import json
import math
import os
import subprocess
import sys
import time

os.environ.setdefault("RAYON_NUM_THREADS", "2")
# NumPy is imported by every tool here but does no arithmetic; its BLAS threads would only spin.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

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


def peer_factories(name, descriptor):
    """{tool: make}, where make() loads the tool afresh and gives (encode one text to a list,
    encode a batch on two threads to (ids, offsets) arrays, or to lists for tiktoken), for the
    peers that load `name`; ours under "ours"."""
    ranks = VOCAB / f"{name}.tiktoken"

    def make_tiktoken():
        encoding = tiktoken.Encoding(name, pat_str=descriptor["pattern"], mergeable_ranks=load_tiktoken_bpe(str(ranks)),
                                     special_tokens=descriptor["special_tokens"])
        return encoding.encode_ordinary, lambda docs: encoding.encode_ordinary_batch(docs, num_threads=2)

    def make_ours():
        tokenizer = Tokenizer.from_tiktoken(ranks, descriptor["pattern"], descriptor["special_tokens"])

        def batch(docs):
            ids = tokenizer.encode_batch_to_numpy(docs, num_threads=2, disallowed_special=())
            return ids.ids, ids.offsets

        return tokenizer.encode_ordinary, batch

    def make_fastokens():
        import fastokens

        try:
            fast = fastokens.Tokenizer.from_tiktoken(str(ranks), pattern=descriptor["pattern"],
                                                     special_tokens=descriptor["special_tokens"])
        except Exception:  # ranks it cannot read (Llama-3's): the converter's tokenizer.json instead
            fast = fastokens.Tokenizer.from_file(str(converter_json(name, descriptor)))

        def batch(docs):
            ids, offsets = fast.encode_batch_flat(docs)
            return np.frombuffer(ids, np.uint32), np.frombuffer(offsets, np.uint64)

        return (lambda text: fast.encode_ordinary(text).ids), batch

    def make_quicktok():
        import quicktok

        quick = quicktok.get_encoding(name)
        return quick.encode_ordinary, lambda docs: quick.encode_batch(docs, threads=2)

    factories = {"tiktoken": make_tiktoken, "ours": make_ours}
    for tool, make in (("fastokens", make_fastokens), ("quicktok", make_quicktok)):
        try:
            make()
            factories[tool] = make
        except Exception as error:  # a peer that cannot load the vocabulary is reported, not fatal
            print(f"{tool}: {name}: {error}", file=sys.stderr)
    return factories


def documents(path):
    text = path.read_text(encoding="utf-8")
    docs = text.split(EOT_LINE)
    return docs, len(text.encode("utf-8")) - len(EOT_LINE) * (len(docs) - 1)


class Rows:
    """The rows of one corpus: MB/s, the ratio to the group's tiktoken figure, documents differing."""

    def __init__(self, size, reference):
        self.size, self.reference, self.rows = size, reference, []

    def add(self, threads, tool, seconds, ids, baseline):
        if isinstance(ids, tuple):  # a flat batch: (ids, offsets)
            flat, offsets = ids
            ids = [flat[offsets[i] : offsets[i + 1]].tolist() for i in range(len(offsets) - 1)]
        differ = sum(a != b for a, b in zip(ids, self.reference)) + abs(len(ids) - len(self.reference))
        mbs = self.size / seconds / 1e6
        self.rows.append([threads, tool, round(mbs, 1), round(mbs / baseline, 2) if baseline else 1.0, differ])
        return mbs


TOOLS = ("tiktoken", "ours", "fastokens", "quicktok")


def one_thread_rows(factories, path):
    """Per tool: cold, a freshly loaded tool's first pass over the documents (best of REPEATS
    loads); warm, the best of REPEATS further passes of the last one."""
    docs, size = documents(path)
    reference = factories["tiktoken"]()[0]
    rows = Rows(size, [reference(doc) for doc in docs])
    baseline = None
    for tool in TOOLS:
        if tool not in factories:
            continue

        def cold():
            encode = factories[tool]()[0]
            started = time.perf_counter()
            ids = [encode(doc) for doc in docs]
            return time.perf_counter() - started, ids, encode

        cold_seconds, cold_ids, encode = min((cold() for _ in range(REPEATS)), key=lambda run: run[0])
        seconds, ids = best(lambda: [encode(doc) for doc in docs])
        warm = rows.add("1 thread", f"{tool} encode_ordinary (warm)", seconds, ids, baseline)
        baseline = baseline or warm
        rows.add("1 thread", f"{tool} encode_ordinary (cold)", cold_seconds, cold_ids, baseline)
    return rows.rows


def two_thread_rows(factories, path):
    """Per tool, the documents as one batch on two threads, warm (after a first batch)."""
    docs, size = documents(path)
    rows = None
    baseline = None
    for tool in TOOLS:
        if tool not in factories:
            continue
        batch = factories[tool]()[1]
        batch(docs)
        seconds, ids = best(lambda: batch(docs))
        if rows is None:
            rows = Rows(size, ids)
        mbs = rows.add("2 threads", f"{tool} batch", seconds, ids, baseline)
        baseline = baseline or mbs
    return rows.rows


def pinned_one_thread_rows(name):
    """{corpus file name: rows} of the one-thread group, measured in a child pinned to one core."""
    core = str(min(os.sched_getaffinity(0)))
    command = ["taskset", "-c", core, sys.executable, __file__, "--one-thread", name]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(result.stdout.splitlines()[-1])


def geometric_mean(values):
    return math.exp(sum(math.log(value) for value in values) / len(values)) if values else float("nan")


def summary_rows(name, by_corpus):
    """Per tool and measure, the geometric mean over the corpora of its ratio to tiktoken; and
    ours against the fastest peer of each corpus on the same measure (cold against cold)."""
    ratios = collections.defaultdict(list)
    against_fastest = collections.defaultdict(list)
    for rows in by_corpus.values():
        measures = {(row[0], row[1].split(" ", 1)[1]) for row in rows}
        for threads, measure in measures:
            group = {row[1].split(" ", 1)[0]: row for row in rows if row[0] == threads and row[1].endswith(measure)}
            fastest_peer = max(row[2] for tool, row in group.items() if tool != "ours")
            for tool, row in group.items():
                ratios[(threads, measure, tool)].append(row[3])
            against_fastest[(threads, measure)].append(group["ours"][2] / fastest_peer)
    table = []
    for (threads, measure, tool), values in sorted(ratios.items(), key=lambda item: (item[0][0], item[0][1], TOOLS.index(item[0][2]))):
        versus = against_fastest[(threads, measure)] if tool == "ours" else None
        table.append([name, threads, measure, tool, f"{geometric_mean(values):.2f}x",
                      f"{geometric_mean(versus):.2f}x" if versus else ""])
    return table


def descriptor_of(name):
    path = VOCAB / f"{name}.json"
    return json.loads(path.read_text(encoding="utf-8")) if path.exists() else None


def main():
    results, summary = {}, []
    for name in sys.argv[1:] or VOCABS:
        descriptor = descriptor_of(name)
        if descriptor is None:
            print(f"{name}: not in {VOCAB}, skipped")
            continue
        one_thread = pinned_one_thread_rows(name)
        factories = peer_factories(name, descriptor)  # each tool tried once per vocabulary
        by_corpus = {}
        for path in sorted(CORPORA.glob("*.txt")):
            rows = one_thread[path.name] + two_thread_rows(factories, path)
            docs, size = documents(path)
            print_table(f"{name} on {path.name} ({size / 1e6:.1f} MB, {len(docs)} documents)",
                        ["threads", "tool", "MB/s", "vs tiktoken", "documents differing"], rows)
            by_corpus[path.name] = rows
            results[f"{name}/{path.name}"] = rows
        summary += summary_rows(name, by_corpus)
    print_table("geometric means over the corpora",
                ["vocabulary", "threads", "measure", "tool", "vs tiktoken", "ours vs fastest peer"],
                summary)
    results["summary"] = summary
    print(f"results: {save_results('encode_vocabs', results)}")


def one_thread_child(name):
    descriptor = descriptor_of(name)
    factories = peer_factories(name, descriptor)
    print(json.dumps({path.name: one_thread_rows(factories, path) for path in sorted(CORPORA.glob("*.txt"))}))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one-thread"]:
        one_thread_child(sys.argv[2])
    else:
        main()
