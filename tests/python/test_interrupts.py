"""Ctrl-C during a long call: KeyboardInterrupt within a second of the signal, and the object
left so that finishing the work gives what an uninterrupted run gives (the trainer's merges,
the counter's counts, the same ids). Each call runs in a child process (see
interrupted_calls.py), so that the signal reaches nothing else."""

import json
import pathlib
import subprocess
import sys

import pytest

from interrupted_calls import CALLS

CHILD = pathlib.Path(__file__).with_name("interrupted_calls.py")


@pytest.mark.parametrize("name", list(CALLS))
def test_sigint_stops_a_long_call_at_once_and_the_work_can_be_finished(name, tmp_path):
    done = subprocess.run([sys.executable, str(CHILD), name, str(tmp_path)], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    assert outcome["reaction"] < 1.0, outcome
    assert outcome["same"], outcome


def test_a_signal_handler_may_itself_make_long_calls():
    # The handler runs on the main thread while the interrupted call waits for its work; its own
    # long call must run to the end on its own, then the handler's exception stops the first.
    child = r"""
import os, signal, threading
from vellumkit import PreTokenizer
pre_tokenizer = PreTokenizer([], pat_str=r" ?(?:\p{L}(?=[^\n]{0,64}))+| ?\p{N}+|\s+")
text = "\n".join(" ".join(f"w{i % 997}x" for i in range(30)) for _ in range(40_000))
seen = []
def handler(signum, frame):
    seen.append(sum(pre_tokenizer.get_words(text).values()))
    raise KeyboardInterrupt
signal.signal(signal.SIGINT, handler)
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    for _ in range(100):
        pre_tokenizer.get_words(text)
except KeyboardInterrupt:
    print(seen == [sum(pre_tokenizer.get_words(text).values())], seen[0] > 1_000_000)
"""
    done = subprocess.run([sys.executable, "-P", "-c", child], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "True"]
