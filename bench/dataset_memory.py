"""Memory of dataset encoding against corpus size: the corpus's documents (every file of the
corpora directory, VELLUM_CORPORA elsewhere) repeated into .txt inputs of about 200 MB and 2 GB,
each encoded into shards with cl100k_base (VELLUM_VOCAB elsewhere) by `Tokenizer.encode_dataset`
in a fresh process on both cores. Peak RSS should not grow with the corpus. The inputs and shards
are removed afterwards.

Run: .venv-bench/bin/python bench/dataset_memory.py   (also part of make bench)
"""

import json
import shutil
import subprocess
import sys
import time

from common import EOT, PEAK_RSS_FUNCTION, WORK, print_table, save_results
from datasets import write_inputs
from load import VOCAB

NAME = "cl100k_base"
SIZES_MB = (200, 2000)

CHILD = PEAK_RSS_FUNCTION + """
import json, sys, time
from vellumkit import Tokenizer
descriptor = json.loads(open(sys.argv[1]).read())
tokenizer = Tokenizer.from_tiktoken(sys.argv[2], descriptor["pattern"], descriptor["special_tokens"])
started = time.perf_counter()
manifest = tokenizer.encode_dataset(sys.argv[3], sys.argv[4])
print(json.dumps({"seconds": time.perf_counter() - started, "shards": len(manifest["shards"]),
                  "tokens": sum(shard["tokens"] for shard in manifest["shards"]), "peak_rss_mb": peak_rss_mb()}))
"""


def main():
    descriptor_path = VOCAB / f"{NAME}.json"
    if not descriptor_path.exists():
        print(f"{NAME}: not in {VOCAB}, skipped")
        return
    folder = WORK / "dataset_memory"
    inputs, _, _ = write_inputs(folder / "one")
    block = inputs["txt"].read_bytes() + f"\n{EOT}\n".encode()
    rows, results = [], {}
    try:
        for megabytes in SIZES_MB:
            path = folder / f"corpus_{megabytes}mb.txt"
            with open(path, "wb") as file:
                for _ in range(max(1, round(megabytes * 1e6 / len(block)))):
                    file.write(block)
            size = path.stat().st_size
            out = folder / f"shards_{megabytes}mb"
            shutil.rmtree(out, ignore_errors=True)
            command = [sys.executable, "-P", "-c", CHILD, str(descriptor_path), str(VOCAB / f"{NAME}.tiktoken"),
                       str(path), str(out)]
            run = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
            path.unlink()
            shutil.rmtree(out)
            rows.append([f"{size / 1e6:,.0f}", f"{size / run['seconds'] / 1e6:.1f}", f"{run['tokens']:,}",
                         str(run["shards"]), f"{run['peak_rss_mb']:.0f}"])
            results[f"{megabytes}mb"] = {**run, "bytes": size}
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print_table(f"dataset encoding memory against corpus size, {NAME}, .txt input, both cores",
                ["input MB", "MB/s", "tokens", "shards", "peak RSS MB"], rows)
    print(f"results: {save_results('dataset_memory', results)}")


if __name__ == "__main__":
    started = time.perf_counter()
    main()
    print(f"{time.perf_counter() - started:.0f} s")
