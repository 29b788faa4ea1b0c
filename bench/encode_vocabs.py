"""Encoding with production vocabularies: cl100k_base, o200k_base and llama3 from the shared
vocab folder (VELLUM_VOCAB elsewhere), on every corpus file of the corpora directory
(VELLUM_CORPORA elsewhere), against tiktoken, fastokens, quicktok and gigatoken in the same run
(the peers are installed in the bench environment only; a peer that is missing or cannot load a
vocabulary is reported and left out of its rows). fastokens reads Llama-3 from the
tokenizer.json that transformers' converter writes, as it cannot read those ranks; gigatoken
reads that tokenizer.json for every vocabulary whose pattern it can split, and cl100k (whose
possessive pattern it cannot) from the ranks file with its own scheme of that published
encoding. Every tool's ids are checked against tiktoken's.

Per corpus file, split into documents at its end-of-text lines:
- one thread, document by document, in a child process pinned to one core (fastokens runs
  threads of its own inside one call; pinned, every tool has the same one core), each tool's
  single-text encode without special tokens (encode_ordinary; gigatoken's encode) cold (a
  freshly loaded tool's first pass: its caches empty) and warm (further passes of the same
  object);
- two threads, the documents as one batch, on both cores, warm: ours encode_batch_to_numpy,
  tiktoken's encode_ordinary_batch, fastokens' encode_batch_flat, quicktok's encode_batch,
  gigatoken's encode_batch;
- the whole-file APIs, warm, on one thread (in the pinned child) and on two: ours
  Tokenizer.encode_file (num_chunks=1 on one thread; its default segments, at least one per
  core, on two) and gigatoken's encode_files (parallel=False on one thread, its thread pool on
  two); tiktoken, fastokens and quicktok have none. The file is the corpus's documents joined
  by a blank line ("\\n\\n") and written to a scratch folder, its ids checked against
  tiktoken's encode_ordinary of the whole joined text. Not the end-of-text lines: a file API
  reads them as a special token whose id is the loader's (the converter's tokenizer.json
  numbers special tokens after the ranks, o200k's <|endoftext|> one below tiktoken's), or drops
  them as a separator, so their ids would differ for reasons that are not encoding; a blank line
  is ordinary text to every tool, and a paragraph break where a file may be cut.
MB/s of UTF-8, best of REPEATS. "vs tiktoken" is the ratio to tiktoken's figure on the same
number of threads: its warm encode_ordinary on one thread, its batch on two (for the file rows
too, which tiktoken cannot run). "cores busy", for the two-thread rows, is the process's CPU time
(user and system, every thread) over the wall time of the fastest run. "differing" counts the
documents whose ids differ from tiktoken's; for a file row, 1 when the file's ids differ.
The summary gives, per vocabulary, the geometric mean over the corpora of each tool's ratio to
tiktoken, and of ours to the fastest peer of each corpus on the same measure.

Run: .venv-bench/bin/python bench/encode_vocabs.py [VOCABULARY...]   (all three by default; also
part of make bench)
"""

import collections
import json
import math
import os
import pathlib
import subprocess
import sys
import tempfile
import time
from typing import Callable, NamedTuple

os.environ.setdefault("RAYON_NUM_THREADS", "2")
# NumPy is imported by every tool here but does no arithmetic; its BLAS threads would only spin.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import tiktoken
from tiktoken.load import load_tiktoken_bpe

from common import CORPORA, best_time, print_table, save_results
from load import VOCAB, VOCABS, converter_json
from vellumkit import Tokenizer

EOT_LINE = "\n<|endoftext|>\n"
# What stands between two documents in the files of the whole-file group: ordinary text to every tool.
FILE_SEPARATOR = "\n\n"
REPEATS = 3


class Tool(NamedTuple):
    """One loaded tool: encode one text, encode a batch on two threads to (ids, offsets) arrays
    (or to lists, for tiktoken), and, for a tool with a whole-file API, encode_file(path,
    threads) to one flat id array (None without one)."""
    encode: Callable
    batch: Callable
    encode_file: Callable | None = None


def best_with_cores_busy(run):
    """The fastest of REPEATS runs: its seconds, its process CPU time over its wall time, its result."""
    fastest = None
    for _ in range(REPEATS):
        cpu, started = time.process_time(), time.perf_counter()
        result = run()
        seconds = time.perf_counter() - started
        if fastest is None or seconds < fastest[0]:
            fastest = (seconds, (time.process_time() - cpu) / seconds, result)
    return fastest


def awkward_flat(array):
    """gigatoken's awkward array of id rows as (ids, offsets) numpy arrays, without a copy."""
    return np.asarray(array.layout.content.data), np.asarray(array.layout.offsets.data)


def peer_factories(name, descriptor):
    """{tool: make}, where make() loads the tool afresh and gives its Tool, for the peers that
    load `name`; ours under "ours"."""
    ranks = VOCAB / f"{name}.tiktoken"

    def make_tiktoken():
        encoding = tiktoken.Encoding(name, pat_str=descriptor["pattern"], mergeable_ranks=load_tiktoken_bpe(str(ranks)),
                                     special_tokens=descriptor["special_tokens"])
        return Tool(encoding.encode_ordinary, lambda docs: encoding.encode_ordinary_batch(docs, num_threads=2))

    def make_ours():
        tokenizer = Tokenizer.from_tiktoken(ranks, descriptor["pattern"], descriptor["special_tokens"])

        def batch(docs):
            ids = tokenizer.encode_batch_to_numpy(docs, num_threads=2, disallowed_special=())
            return ids.ids, ids.offsets

        def encode_file(path, threads):
            return tokenizer.encode_file(path, num_chunks=1 if threads == 1 else None)

        return Tool(tokenizer.encode_ordinary, batch, encode_file)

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

        return Tool(lambda text: fast.encode_ordinary(text).ids, batch)

    def make_quicktok():
        import quicktok

        quick = quicktok.get_encoding(name)
        return Tool(quick.encode_ordinary, lambda docs: quick.encode_batch(docs, threads=2))

    def make_gigatoken():
        import gigatoken

        try:
            giga = gigatoken.Tokenizer(str(converter_json(name, descriptor)))
        except RuntimeError:  # a split pattern it has no pretokenizer for (cl100k's): its own scheme of the ranks file's encoding
            giga = gigatoken.Tokenizer.from_tiktoken(str(ranks), special_tokens=descriptor["special_tokens"])

        def encode_file(path, threads):
            return awkward_flat(giga.encode_files(str(path), parallel=threads > 1))[0]

        return Tool(giga.encode, lambda docs: awkward_flat(giga.encode_batch(docs, parallel=True)), encode_file)

    factories = {"tiktoken": make_tiktoken, "ours": make_ours}
    for tool, make in (("fastokens", make_fastokens), ("quicktok", make_quicktok), ("gigatoken", make_gigatoken)):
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


def joined_file(path, scratch):
    """The corpus's documents joined by FILE_SEPARATOR, written once into `scratch`: its path, text and size."""
    joined = pathlib.Path(scratch) / path.name
    if not joined.exists():
        joined.write_text(FILE_SEPARATOR.join(documents(path)[0]), encoding="utf-8")
    text = joined.read_text(encoding="utf-8")
    return joined, text, len(text.encode("utf-8"))


class Rows:
    """The rows of one group: MB/s, the ratio to the baseline (the first figure added, unless
    given), the cores busy, and how many documents (or files) differ from the reference ids."""

    def __init__(self, size, reference, baseline=None):
        self.size, self.reference, self.baseline, self.rows = size, reference, baseline, []

    def differing(self, ids):
        if isinstance(self.reference, np.ndarray):  # one file's flat ids
            return int(not np.array_equal(ids, self.reference))
        if isinstance(ids, tuple):  # a flat batch: (ids, offsets)
            flat, offsets = ids
            ids = [flat[offsets[i] : offsets[i + 1]] for i in range(len(offsets) - 1)]
        ids = [doc if isinstance(doc, list) else doc.tolist() for doc in ids]
        return sum(a != b for a, b in zip(ids, self.reference)) + abs(len(ids) - len(self.reference))

    def add(self, threads, tool, seconds, ids, cores_busy=None):
        mbs = self.size / seconds / 1e6
        self.baseline = self.baseline or mbs
        busy = f"{cores_busy:.2f}" if cores_busy is not None else ""
        self.rows.append([threads, tool, round(mbs, 1), round(mbs / self.baseline, 2), busy, self.differing(ids)])
        return mbs


TOOLS = ("tiktoken", "ours", "fastokens", "quicktok", "gigatoken")
# The tools whose Tool has an encode_file: the others have no whole-file API.
FILE_TOOLS = ("ours", "gigatoken")


def one_thread_rows(factories, path):
    """Per tool: cold, a freshly loaded tool's first pass over the documents (best of REPEATS
    loads); warm, the best of REPEATS further passes of the last one. tiktoken's warm figure,
    the first added, is the baseline."""
    docs, size = documents(path)
    reference = factories["tiktoken"]().encode
    rows = Rows(size, [reference(doc) for doc in docs])
    for tool in TOOLS:
        if tool not in factories:
            continue

        def cold():
            encode = factories[tool]().encode
            started = time.perf_counter()
            ids = [encode(doc) for doc in docs]
            return time.perf_counter() - started, ids, encode

        cold_seconds, cold_ids, encode = min((cold() for _ in range(REPEATS)), key=lambda run: run[0])
        seconds, ids = best_time(lambda: [encode(doc) for doc in docs], REPEATS)
        rows.add("1 thread", f"{tool} encode_ordinary (warm)", seconds, ids)
        rows.add("1 thread", f"{tool} encode_ordinary (cold)", cold_seconds, cold_ids)
    return rows


def two_thread_rows(factories, path):
    """Per tool, the documents as one batch on two threads, warm (after a first batch); tiktoken's
    batch, the first, gives the reference ids and the baseline."""
    docs, size = documents(path)
    rows = None
    for tool in TOOLS:
        if tool not in factories:
            continue
        batch = factories[tool]().batch
        batch(docs)
        seconds, busy, ids = best_with_cores_busy(lambda: batch(docs))
        if rows is None:
            rows = Rows(size, ids)
        rows.add("2 threads", f"{tool} batch", seconds, ids, busy)
    return rows


def file_rows(factories, path, scratch, threads, baseline):
    """Per tool with a whole-file API, the joined file encoded warm (after a first pass) on
    `threads` threads; ids checked against tiktoken's encode_ordinary of the whole text, MB/s
    against `baseline` (tiktoken's figure on as many threads)."""
    joined, text, size = joined_file(path, scratch)
    rows = Rows(size, np.array(factories["tiktoken"]().encode(text), np.uint32), baseline)
    label = "1 thread" if threads == 1 else f"{threads} threads"
    for tool in FILE_TOOLS:
        if tool not in factories:
            continue
        encode_file = factories[tool]().encode_file
        encode_file(joined, threads)
        seconds, busy, ids = best_with_cores_busy(lambda: encode_file(joined, threads))
        rows.add(label, f"{tool} file", seconds, ids, busy if threads > 1 else None)
    return rows.rows


def pinned_one_thread_rows(name, scratch):
    """{corpus file name: rows} of the one-thread groups (documents, then the file), measured in a
    child pinned to one core."""
    core = str(min(os.sched_getaffinity(0)))
    command = ["taskset", "-c", core, sys.executable, __file__, "--one-thread", name, scratch]
    result = subprocess.run(command, capture_output=True, text=True, check=True)
    return json.loads(result.stdout.splitlines()[-1])


def geometric_mean(values):
    return math.exp(sum(math.log(value) for value in values) / len(values)) if values else float("nan")


def summary_rows(name, by_corpus):
    """Per tool and measure, the geometric mean over the corpora of its ratio to tiktoken; and
    ours against the fastest peer of each corpus on the same measure (cold against cold; a
    measure no peer has, such as a file API without a peer that has one, gets no such figure)."""
    ratios = collections.defaultdict(list)
    against_fastest = collections.defaultdict(list)
    for rows in by_corpus.values():
        measures = {(row[0], row[1].split(" ", 1)[1]) for row in rows}
        for threads, measure in measures:
            group = {row[1].split(" ", 1)[0]: row for row in rows if row[0] == threads and row[1].endswith(measure)}
            for tool, row in group.items():
                ratios[(threads, measure, tool)].append(row[3])
            peers = [row[2] for tool, row in group.items() if tool != "ours"]
            if peers and "ours" in group:
                against_fastest[(threads, measure)].append(group["ours"][2] / max(peers))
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
    with tempfile.TemporaryDirectory(prefix="encode_vocabs_") as scratch:
        for name in sys.argv[1:] or VOCABS:
            descriptor = descriptor_of(name)
            if descriptor is None:
                print(f"{name}: not in {VOCAB}, skipped")
                continue
            one_thread = pinned_one_thread_rows(name, scratch)
            factories = peer_factories(name, descriptor)  # each tool tried once per vocabulary
            by_corpus = {}
            for path in sorted(CORPORA.glob("*.txt")):
                batch = two_thread_rows(factories, path)
                pinned = one_thread[path.name]
                rows = (pinned["documents"] + batch.rows + pinned["file"]
                        + file_rows(factories, path, scratch, 2, batch.baseline))
                docs, size = documents(path)
                print_table(f"{name} on {path.name} ({size / 1e6:.1f} MB, {len(docs)} documents)",
                            ["threads", "tool", "MB/s", "vs tiktoken", "cores busy", "differing"], rows)
                by_corpus[path.name] = rows
                results[f"{name}/{path.name}"] = rows
            summary += summary_rows(name, by_corpus)
    print_table("geometric means over the corpora",
                ["vocabulary", "threads", "measure", "tool", "vs tiktoken", "ours vs fastest peer"],
                summary)
    results["summary"] = summary
    print(f"results: {save_results('encode_vocabs', results)}")


def one_thread_child(name, scratch):
    factories = peer_factories(name, descriptor_of(name))
    groups = {}
    for path in sorted(CORPORA.glob("*.txt")):
        per_document = one_thread_rows(factories, path)
        groups[path.name] = {"documents": per_document.rows,
                             "file": file_rows(factories, path, scratch, 1, per_document.baseline)}
    print(json.dumps(groups))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--one-thread"]:
        one_thread_child(*sys.argv[2:4])
    else:
        main()
