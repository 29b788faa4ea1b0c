"""The README's quick starts run as written, in a fresh folder that holds the files they name: the
Python blocks of the quick start and of the Tokenizer, in order in one namespace, then the
command-line block, each line in a shell."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
EOT = "<|endoftext|>"


def blocks(language, *sections):
    """The `language` blocks of the README's `sections` (by their "## " titles), in order."""
    text = README.read_text(encoding="utf-8")
    found = []
    for section in re.split(r"^## ", text, flags=re.MULTILINE):
        if section.split("\n", 1)[0].strip() in sections:
            found += re.findall(rf"^```{language}\n(.*?)^```$", section, re.DOTALL | re.MULTILINE)
    assert found, (language, sections)
    return found


@pytest.fixture()
def fresh_folder(tmp_path, monkeypatch):
    """corpus.txt and zh.txt, a corpus/ folder and data/*.jsonl.zst, as the README's commands expect."""
    zstandard = pytest.importorskip("zstandard")
    words = [f"word{n % 97} other{n % 13} and text {n % 7}" for n in range(6000)]
    english = f"\n{EOT}\n".join(" ".join(words[k : k + 40]) for k in range(0, len(words), 40))
    (tmp_path / "corpus.txt").write_text(english, encoding="utf-8")
    (tmp_path / "zh.txt").write_text(f"\n{EOT}\n".join(["床前明月光，疑是地上霜。举头望明月，低头思故乡。"] * 300),
                                     encoding="utf-8")
    (tmp_path / "corpus").mkdir()
    (tmp_path / "corpus" / "part.txt").write_text(english, encoding="utf-8")
    (tmp_path / "data").mkdir()
    lines = "".join(json.dumps({"text": text}) + "\n" for text in words[:500])
    (tmp_path / "data" / "more.jsonl.zst").write_bytes(zstandard.ZstdCompressor().compress(lines.encode()))
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_the_python_quick_starts_run_as_written(fresh_folder):
    namespace: dict[str, object] = {"__name__": "__readme__"}
    for number, code in enumerate(blocks("python", "Quick start", "The Tokenizer"), start=1):
        exec(compile(code, f"README.md (python block {number})", "exec"), namespace)


def test_the_command_line_quick_start_runs_as_written(fresh_folder, tmp_path_factory):
    # `vellumkit` on the PATH runs this interpreter's package, installed as a script or not.
    commands = tmp_path_factory.mktemp("bin")
    (commands / "vellumkit").write_text(f'#!/bin/sh\nexec "{sys.executable}" -m vellumkit "$@"\n')
    (commands / "vellumkit").chmod(0o755)
    environment = {**os.environ, "PATH": f"{commands}{os.pathsep}{os.environ['PATH']}"}
    for line in blocks("sh", "The Tokenizer")[0].splitlines():
        command = line.split("#", 1)[0].strip()
        done = subprocess.run(["bash", "-c", command], capture_output=True, text=True, env=environment, timeout=600)
        assert done.returncode == 0, f"{command}\n{done.stderr}"
    manifest = json.loads((fresh_folder / "shards" / "manifest.json").read_text(encoding="utf-8"))
    assert len(manifest["inputs"]) == 2 and manifest["input_documents"] == [150, 500]


def test_python_started_in_the_checkout_says_why_it_cannot_import():
    source = README.parent / "vellumkit"
    if any(source.glob("_lib*.so")):
        pytest.skip("the package is built in place in this checkout")
    done = subprocess.run([sys.executable, "-c", "import vellumkit"], cwd=README.parent, capture_output=True, text=True)
    assert done.returncode == 1 and "vellumkit was imported from its source folder" in done.stderr
