"""The Python package's imports point down its layers (scripts/check_python_layers.py), and the
check finds what points the wrong way: upwards, across siblings, to a unit without a layer, in
relative imports and inside functions alike."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check_python_layers.py"


def check(package):
    return subprocess.run([sys.executable, str(SCRIPT), str(package)], capture_output=True, text=True)


def test_the_package_imports_down_its_layers_only():
    done = check(ROOT / "vellumkit")
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize(("path", "source", "message"), [
    ("_contents.py", "from vellumkit.tokenizer import Tokenizer\n",
     "vellumkit/_contents.py:1: _contents may not import the higher layer tokenizer (vellumkit.tokenizer)"),
    ("_formats/pair.py", "def late():\n    from .. import _training\n",
     "vellumkit/_formats/pair.py:2: _formats may not import its sibling _training (vellumkit._training)"),
    ("_datasets/run.py", "import vellumkit.cli\n",
     "vellumkit/_datasets/run.py:1: _datasets may not import the higher layer cli (vellumkit.cli)"),
    ("_io/bars.py", "from vellumkit import Tokenizer\n",
     "vellumkit/_io/bars.py:1: _io may not import the higher layer __init__ (vellumkit)"),
    ("tokenizer.py", "from vellumkit._plugins import x\n",
     "vellumkit/tokenizer.py:1: unit _plugins has no layer (vellumkit._plugins)"),
    ("_extra.py", "import os\n", "vellumkit/_extra.py:1: unit _extra has no layer"),
])
def test_imports_that_point_the_wrong_way_are_named(tmp_path, path, source, message):
    package = tmp_path / "vellumkit"
    (package / "_formats").mkdir(parents=True)
    (package / "_datasets").mkdir()
    (package / "_io").mkdir()
    for init in ("__init__.py", "_formats/__init__.py", "_datasets/__init__.py", "_io/__init__.py"):
        (package / init).write_text("")
    (package / "cli.py").write_text("from vellumkit.tokenizer import Tokenizer\nfrom . import _formats\n")
    (package / path).write_text(source)
    done = check(package)
    assert done.returncode == 1 and done.stdout.splitlines() == [message, "1 import(s) point the wrong way"]
