"""Loading a ranks file that holds one very long token: the time must grow with the file's size,
not with its square. For each size, a `.tiktoken` file of the 256 bytes and one token of that
many bytes is loaded (its modules imported first) in a fresh process by ours (Tokenizer.from_tiktoken) and by tiktoken
(tiktoken.Encoding over load_tiktoken_bpe, its file cache turned off); best of REPEATS. The
ratio is tiktoken's time over ours (above 1: faster than tiktoken). The files are removed
afterwards.

Run: .venv-bench/bin/python bench/long_token_load.py   (also part of make bench)
"""

import base64
import json
import subprocess
import sys

from common import WORK, print_table, save_results

SIZES_MIB = (1, 4, 16, 64)
REPEATS = 3
PATTERN = r"\S+|\s+"

# Modules are imported before the clock starts: the figure is the load alone.
CHILD = """
import json, os, sys, time
tool, path = sys.argv[1:3]
if tool == "tiktoken":
    os.environ["TIKTOKEN_CACHE_DIR"] = ""
    import tiktoken, tiktoken.load
    started = time.perf_counter()
    tiktoken.Encoding("long", pat_str=sys.argv[3], mergeable_ranks=tiktoken.load.load_tiktoken_bpe(path),
                      special_tokens={})
else:
    from vellumkit import Tokenizer
    started = time.perf_counter()
    Tokenizer.from_tiktoken(path, sys.argv[3], {})
print(json.dumps(time.perf_counter() - started))
"""


def write_ranks(path, size):
    with open(path, "wb") as file:
        for byte in range(256):
            file.write(base64.b64encode(bytes([byte])) + b" %d\n" % byte)
        file.write(base64.b64encode(b"ab" * (size // 2)) + b" 256\n")


def load_seconds(tool, path):
    times = []
    for _ in range(REPEATS):
        done = subprocess.run([sys.executable, "-c", CHILD, tool, str(path), PATTERN], capture_output=True, text=True,
                              check=True, cwd=WORK)
        times.append(json.loads(done.stdout))
    return min(times)


def main():
    WORK.mkdir(parents=True, exist_ok=True)
    path = WORK / "long_token.tiktoken"
    rows, results = [], []
    try:
        for mib in SIZES_MIB:
            write_ranks(path, mib << 20)
            ours, theirs = load_seconds("ours", path), load_seconds("tiktoken", path)
            results.append({"token_mib": mib, "ours_s": ours, "tiktoken_s": theirs})
            rows.append([mib, f"{ours:.3f}", f"{theirs:.3f}", f"{theirs / ours:.2f}x"])
    finally:
        path.unlink(missing_ok=True)
    print_table("Loading a ranks file with one long token (seconds, best of 3 fresh processes)",
                ["token MiB", "ours", "tiktoken", "ratio"], rows)
    save_results("long_token_load", results)


if __name__ == "__main__":
    main()
