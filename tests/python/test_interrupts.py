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
