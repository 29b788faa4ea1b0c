"""Loading the production vocabularies: how long until a tokenizer is ready, and how long its first
encode takes, each in a fresh process so that nothing built by an earlier run helps.

For every vocabulary of the shared vocab folder (cl100k_base, o200k_base, llama3; VELLUM_VOCAB
points elsewhere), four ways to a ready tokenizer:
- ours: Tokenizer.from_tiktoken(ranks file, pattern, special tokens);
- ours unpickled: pickle.loads of a pickled Tokenizer, as a data-loader worker receives it (the
  bytes are read before the clock starts, as they arrive through a pipe);
- tiktoken: tiktoken.Encoding over load_tiktoken_bpe(ranks file), its file cache turned off;
- tokenizers: Tokenizer.from_file of the tokenizer.json that transformers' TikTokenConverter
  writes (made once under build/bench; cl100k's possessive `\\p{N}{1,3}+` written without the `+`,
  which HF's regex engine would read as "one or more").

Each child process imports its modules (timed apart), then the clock runs from the start of
loading to a ready tokenizer (load), then over the first encode of about 1 MB of text (the start
of every corpus file in turn, end-of-text lines left out; VELLUM_CORPORA points elsewhere). Best
of REPEATS fresh processes for each figure; the files are in the page cache for every tool alike.
Ratios are tiktoken's time over the tool's, from this run (above 1: faster than tiktoken). The
ids of every tool are checked against tiktoken's: the text holds no special token, so the
converter's other special-token ids do not matter.

Run: make bench   (or .venv-bench/bin/python bench/load.py)
"""

import json
import os
import pathlib
import pickle
import subprocess
import sys

os.environ.setdefault("RAYON_NUM_THREADS", "2")
os.environ.setdefault("TRANSFORMERS_VERBOSITY", "error")

from common import CORPORA, EOT, PEAK_RSS_FUNCTION, REPO, WORK, print_table, save_results
from vellumkit import Tokenizer

VOCAB = pathlib.Path(os.environ.get("VELLUM_VOCAB", REPO.parent / "shared" / "vocab"))
VOCABS = ["cl100k_base", "o200k_base", "llama3"]
TOOLS = ["ours", "ours unpickled", "tiktoken", "tokenizers"]
TEXT_BYTES = 1_000_000
REPEATS = 3

CHILD = PEAK_RSS_FUNCTION + """
import array, hashlib, json, sys, time
tool, text_path, ranks_path, descriptor_path, extra_path = sys.argv[1:6]
with open(text_path, encoding="utf-8") as file:
    text = file.read()
with open(descriptor_path, encoding="utf-8") as file:
    descriptor = json.load(file)
pattern, specials = descriptor["pattern"], descriptor["special_tokens"]
started = time.perf_counter()
if tool == "tiktoken":
    import tiktoken, tiktoken.load
    imported = time.perf_counter()
    tokenizer = tiktoken.Encoding(descriptor["name"], pat_str=pattern, special_tokens=specials,
                                  mergeable_ranks=tiktoken.load.load_tiktoken_bpe(ranks_path))
    encode = tokenizer.encode
elif tool == "tokenizers":
    import tokenizers
    imported = time.perf_counter()
    tokenizer = tokenizers.Tokenizer.from_file(extra_path)
    encode = lambda text: tokenizer.encode(text, add_special_tokens=False).ids
elif tool == "ours":
    from vellumkit import Tokenizer
    imported = time.perf_counter()
    tokenizer = Tokenizer.from_tiktoken(ranks_path, pattern, specials)
    encode = tokenizer.encode
else:
    import pickle, vellumkit
    with open(extra_path, "rb") as file:
        data = file.read()
    imported = time.perf_counter()
    tokenizer = pickle.loads(data)
    encode = tokenizer.encode
loaded = time.perf_counter()
ids = encode(text)
encoded = time.perf_counter()
print(json.dumps({"import": imported - started, "load": loaded - imported, "first_encode": encoded - loaded,
                  "tokens": len(ids), "digest": hashlib.sha256(array.array("I", ids).tobytes()).hexdigest(),
                  "peak_rss_mb": peak_rss_mb()}))
"""


def sample_text():
    """About TEXT_BYTES of text: the start of every corpus file in turn, each cut at a line end."""
    paths = sorted(CORPORA.glob("*.txt"))
    if not paths:
        raise SystemExit(f"no corpora in {CORPORA}: the first encode needs text (VELLUM_CORPORA points elsewhere)")
    share = TEXT_BYTES // max(len(paths), 1)
    parts = []
    for path in paths:
        text = path.read_bytes()[: share + 4096].decode("utf-8", errors="ignore")
        text = "".join(text.split(f"\n{EOT}\n"))
        parts.append(text[: text.rfind("\n", 0, share) + 1])
    return "".join(parts)


def converter_json(name, descriptor):
    """The converter's tokenizer.json of a vocabulary, made once (named after the ranks file's hash)."""
    path = WORK / f"load_{name}_{descriptor['sha256'][:12]}.json"
    if not path.exists():
        WORK.mkdir(parents=True, exist_ok=True)
        from transformers.convert_slow_tokenizer import TikTokenConverter

        specials = sorted(descriptor["special_tokens"], key=descriptor["special_tokens"].__getitem__)
        pattern = descriptor["pattern"].replace(r"\p{N}{1,3}+", r"\p{N}{1,3}")
        converter = TikTokenConverter(vocab_file=str(VOCAB / f"{name}.tiktoken"), pattern=pattern,
                                      extra_special_tokens=specials)
        partial = path.with_suffix(".partial")
        converter.converted().save(str(partial))
        partial.replace(path)
    return path


def pickled(name, descriptor):
    """A pickled Tokenizer of the vocabulary, made afresh (its form follows the installed package)."""
    path = WORK / f"load_{name}.pickle"
    tokenizer = Tokenizer.from_tiktoken(VOCAB / f"{name}.tiktoken", descriptor["pattern"], descriptor["special_tokens"])
    path.write_bytes(pickle.dumps(tokenizer))
    return path


def extra_file(tool, name, descriptor):
    """The file a tool loads besides the ranks file: the pickle, the tokenizer.json, or none."""
    if tool == "ours unpickled":
        return pickled(name, descriptor)
    if tool == "tokenizers":
        return converter_json(name, descriptor)
    return ""


class ChildFailed(Exception):
    """A child process that ended with an error; the message is its last line of stderr."""


def run_child(tool, text_path, name, extra):
    command = [sys.executable, "-P", "-c", CHILD, tool, str(text_path), str(VOCAB / f"{name}.tiktoken"),
               str(VOCAB / f"{name}.json"), str(extra)]
    done = subprocess.run(command, capture_output=True, text=True, env={**os.environ, "TIKTOKEN_CACHE_DIR": ""})
    if done.returncode != 0:
        lines = done.stderr.strip().splitlines()
        raise ChildFailed(lines[-1] if lines else f"exit status {done.returncode}")
    return json.loads(done.stdout)


def measure(tool, text_path, name, extra):
    """The best of REPEATS fresh processes for each time, or the error that stopped the tool."""
    runs = [run_child(tool, text_path, name, extra) for _ in range(REPEATS)]
    best = {key: min(run[key] for run in runs) for key in ("import", "load", "first_encode", "peak_rss_mb")}
    best["ready_and_encoded"] = min(run["load"] + run["first_encode"] for run in runs)
    assert len({(run["tokens"], run["digest"]) for run in runs}) == 1, f"{tool} gives different ids from run to run"
    return {**best, "tokens": runs[0]["tokens"], "digest": runs[0]["digest"]}


def main():
    names = [name for name in VOCABS if (VOCAB / f"{name}.tiktoken").exists() and (VOCAB / f"{name}.json").exists()]
    if not names:
        print(f"no vocabularies in {VOCAB}; nothing to measure")
        return
    WORK.mkdir(parents=True, exist_ok=True)
    text = sample_text()
    text_path = WORK / "load_text.txt"
    text_path.write_text(text, encoding="utf-8")
    megabytes = len(text.encode("utf-8")) / 1e6

    results = {"text_megabytes": megabytes, "repeats": REPEATS, "vocabularies": {}}
    rows, failures = [], []
    for name in names:
        descriptor = json.loads((VOCAB / f"{name}.json").read_text(encoding="utf-8"))
        measured = {}
        for tool in TOOLS:
            try:
                measured[tool] = measure(tool, text_path, name, extra_file(tool, name, descriptor))
            except ChildFailed as error:  # a tool that cannot load this vocabulary is reported, not fatal
                measured[tool] = {"error": str(error)}
            except Exception as error:
                measured[tool] = {"error": f"{type(error).__name__}: {error}"}
        reference = measured["tiktoken"]
        for tool, figures in measured.items():
            if "error" in figures:
                failures.append(f"{name}, {tool}: {figures['error']}")
                rows.append([name, tool, "-", f"failed ({len(failures)})", "-", "-", "-", "-", "-", "-"])
                continue
            ratio = lambda key: f"{reference[key] / figures[key]:.2f}x" if "error" not in reference else "-"  # noqa: E731
            same = "-" if "error" in reference else "yes" if figures["digest"] == reference["digest"] else "NO"
            figures["same_ids_as_tiktoken"] = same == "yes"
            rows.append([name, tool, f"{figures['import']:.3f}", f"{figures['load']:.3f}", ratio("load"),
                         f"{figures['first_encode']:.3f}", ratio("first_encode"), ratio("ready_and_encoded"),
                         f"{figures['peak_rss_mb']:.0f}", same])
        results["vocabularies"][name] = measured

    print_table(f"Loading each vocabulary in a fresh process, then a first encode of {megabytes:.2f} MB "
                f"(best of {REPEATS}; ratios: tiktoken's time over the tool's)",
                ["vocabulary", "tool", "import s", "load s", "load vs tiktoken", "first encode s",
                 "encode vs tiktoken", "load+encode vs tiktoken", "peak RSS MB", "ids = tiktoken"], rows)
    for number, failure in enumerate(failures, start=1):
        print(f"({number}) {failure}")
    print(f"results: {save_results('load', results)}")


if __name__ == "__main__":
    main()
