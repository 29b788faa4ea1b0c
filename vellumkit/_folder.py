"""A tokenizer saved as a folder: its vocabulary file (`vocab.json` for the "hf" format,
`vocab.txt` otherwise), `merges.txt`, and `settings.json` with what the two files cannot hold
(format, unit, word pattern, special tokens, Unicode bigrams) and the sha256 of each file.

The three files are written together: all under temporary names first, then renamed, the
settings last, with Ctrl-C held back meanwhile. A save that fails leaves the old set whole, and a
set that a crash cut between two renames no longer matches its settings' hashes, so that
`folder_settings` refuses it instead of reading one tokenizer's vocabulary with another's merges.
"""

import hashlib
import json
import pathlib
from typing import Any

from vellumkit._contents import Merge, ModelContents
from vellumkit._files import write_pair
from vellumkit._replace import replacing_together

SETTINGS = "settings.json"


def _sha256(path: str | pathlib.Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def write_folder(contents: ModelContents, merges: tuple[Merge, ...], folder: pathlib.Path, form: str) -> None:
    """Saves the tokenizer of `contents` into `folder` with its vocab and merges files in the pair
    format `form`; other vocab.* and merges.* files there are removed once the set is in place."""
    folder.mkdir(parents=True, exist_ok=True)
    vocab_path, merges_path = folder / ("vocab.json" if form == "hf" else "vocab.txt"), folder / "merges.txt"
    with replacing_together() as files:
        write_pair(contents, vocab_path, merges_path, form, merges, files)  # type: ignore[arg-type]
        settings = {"format": form, "unit": contents.unit, "pattern": contents.pat_str,
                    "special_tokens": list(contents.special_tokens),
                    "unicode_bigrams": None if contents.unicode_bigrams is None else list(contents.unicode_bigrams),
                    "unicode_bigram_mixed_boundary": contents.unicode_bigram_mixed_boundary,
                    "split_on_vocab_bigrams": contents.split_on_vocab_bigrams,
                    "files": {path.name: _sha256(files.pending(path)) for path in (vocab_path, merges_path)}}
        with open(files.temporary(folder / SETTINGS), "w", encoding="utf-8") as file:
            json.dump(settings, file, indent=1, ensure_ascii=False)
    for stale in [*folder.glob("vocab.*"), *folder.glob("merges.*")]:
        if stale not in (vocab_path, merges_path):
            stale.unlink()


def folder_settings(folder: pathlib.Path) -> dict[str, Any]:
    """The settings of a saved folder ({} when it has none), once its files are checked against
    the hashes they name. ValueError when a file does not match: a save into the folder did not
    finish."""
    path = folder / SETTINGS
    if not path.exists():
        return {}
    settings: dict[str, Any] = json.loads(path.read_text(encoding="utf-8"))
    for name, digest in settings.get("files", {}).items():
        if not (folder / name).is_file() or _sha256(folder / name) != digest:
            raise ValueError(f"{folder}: {name} is not the file that {SETTINGS} names (a save into the folder did "
                             "not finish); save the tokenizer there again")
    return settings
