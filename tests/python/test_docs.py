"""Every python block of the user guide runs as written, as a reader who saves a page as a script
runs it: the page's blocks in order in one script, run by a fresh interpreter in an empty
temporary folder (so that processes started by spawn, which run the script again, meet it as
they would)."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

DOCS = pathlib.Path(__file__).resolve().parents[2] / "docs"
BLOCK = re.compile(r"^```python\n(.*?)^```$", re.DOTALL | re.MULTILINE)
PAGES = sorted(page for page in DOCS.glob("*.md") if page.name != "README.md")


def test_every_page_of_the_guide_is_listed_in_its_contents():
    contents = (DOCS / "README.md").read_text(encoding="utf-8")
    assert {page.name for page in PAGES} == set(re.findall(r"\]\(([\w-]+\.md)\)", contents))


def page_script(page):
    """The page's python blocks, in order, each after a comment naming its line in the page."""
    text = page.read_text(encoding="utf-8")
    blocks = [f"# {page.name}:{text[: match.start(1)].count(chr(10)) + 1}\n{match.group(1)}"
              for match in BLOCK.finditer(text)]
    return "\n".join(blocks)


@pytest.mark.parametrize("page", PAGES, ids=[page.stem for page in PAGES])
def test_code_blocks_run_as_a_script(page, tmp_path):
    # Named apart from any module a page imports (the tiktoken page imports tiktoken).
    script = tmp_path / f"docs_page_{page.stem}.py"
    script.write_text(page_script(page), encoding="utf-8")
    environment = {key: value for key, value in os.environ.items() if key != "VELLUMKIT_ENCODINGS"}
    done = subprocess.run([sys.executable, script.name], cwd=tmp_path, capture_output=True, text=True,
                          env=environment, timeout=300)
    assert done.returncode == 0, f"{page.name} as a script ({script}):\n{done.stderr[-4000:]}"
