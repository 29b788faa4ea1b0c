"""A tokenizer saved as a folder (`Tokenizer.save` and `load`, and the command line's folders):
its vocabulary file (`vocab.json` for the "hf" format, `vocab.txt` otherwise), `merges.txt`, and
`settings.json` with what the two files cannot hold (format, unit, merge rule, word pattern,
special tokens, Unicode bigrams) and the name and sha256 of each file. A folder of another
tool's files, a vocab.* and a merges.* without settings, reads as the "hf" pair of a byte-level
model. docs/formats.md draws the files.

The three files are saved together (`write_files`): all under temporary names first, then
renamed in one native call, the settings last. A save that fails leaves the old set whole, and a
set that a crash cut between two renames no longer matches its settings' hashes, so that
`folder_settings` refuses it instead of reading one tokenizer's vocabulary with another's merges.
"""

import errno
import hashlib
import json
import pathlib
from collections.abc import Sequence
from typing import Any, cast

from vellumkit._contents import Merge, ModelContents
from vellumkit._errors import FileError
from vellumkit._formats.pair import pair_contents, read_merges, read_vocab
from vellumkit._io.saving import write_files
from vellumkit.types import PairFormat

SETTINGS = "settings.json"
# The vocabulary file's name: vocab.txt for the formats of ours, vocab.json for "hf".
_VOCAB_NAMES = ("vocab.txt", "vocab.json")


def _sha256(path: str | pathlib.Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def write_folder(contents: ModelContents, merges: tuple[Merge, ...], folder: pathlib.Path, form: PairFormat) -> None:
    """Saves the tokenizer of `contents` into `folder` with its vocab and merges files in the pair
    format `form`; the vocabulary file of the other name that such a save writes (vocab.json or
    vocab.txt) is removed once the set is in place."""
    folder.mkdir(parents=True, exist_ok=True)
    vocab_path, merges_path = folder / _VOCAB_NAMES[form == "hf"], folder / "merges.txt"
    vocab, merges_file = pair_contents(contents, form, merges)
    settings = {"format": form, "unit": contents.unit, "merge_rule": contents.merge_rule,
                "pattern": contents.pat_str,
                "special_tokens": list(contents.special_tokens),
                "unicode_bigrams": None if contents.unicode_bigrams is None else list(contents.unicode_bigrams),
                "unicode_bigram_mixed_boundary": contents.unicode_bigram_mixed_boundary,
                "split_on_vocab_bigrams": contents.split_on_vocab_bigrams,
                "isolating_patterns": list(contents.isolating_patterns), "keep_unmatched": contents.keep_unmatched,
                "normalization": contents.normalization, "space_marker": contents.space_marker,
                "text_prefix": contents.text_prefix, "prefix_scope": contents.prefix_scope,
                "prefix_if_absent": contents.prefix_if_absent, "lstrip_tokens": list(contents.lstrip_tokens),
                "rstrip_tokens": list(contents.rstrip_tokens), "single_word_tokens": list(contents.single_word_tokens),
                "files": {vocab_path.name: hashlib.sha256(vocab).hexdigest(),
                          merges_path.name: hashlib.sha256(merges_file).hexdigest()}}
    write_files([(vocab_path, vocab), (merges_path, merges_file),
                 (folder / SETTINGS, json.dumps(settings, indent=1, ensure_ascii=False).encode())])
    (folder / _VOCAB_NAMES[form != "hf"]).unlink(missing_ok=True)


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


def _single(folder: pathlib.Path, settings: dict[str, Any], stem: str) -> pathlib.Path:
    """The folder's vocab or merges file: the one its settings name, else its one `stem`.* file."""
    named = [name for name in settings.get("files", {}) if name.startswith(f"{stem}.")]
    found = [folder / named[0]] if len(named) == 1 else sorted(folder.glob(f"{stem}.*"))
    if len(found) != 1:
        raise ValueError(f"{folder} must hold exactly one {stem}.* file, not {len(found)}")
    return found[0]


def _format_of(settings: dict[str, Any], format: PairFormat | None) -> PairFormat:
    return format or cast(PairFormat, settings.get("format", "hf"))


def pair_format(folder: pathlib.Path, format: PairFormat | None = None) -> PairFormat:
    """The pair format of a folder's files: `format` when given, else its settings', else "hf"."""
    return _format_of(folder_settings(folder), format)


def read_folder(folder: pathlib.Path, *, format: PairFormat | None = None, pat_str: str | None = None,
                special_tokens: Sequence[str] | None = None) -> ModelContents:
    """The contents of the tokenizer saved in `folder`, as its settings describe it; `format`,
    `pat_str` and `special_tokens`, when given, take their place (for a folder without settings)."""
    if not folder.is_dir():
        raise FileError(f"no tokenizer folder {str(folder)!r}", errno.ENOENT, str(folder))
    settings = folder_settings(folder)
    unit = settings.get("unit", "byte")
    form = _format_of(settings, format)
    bigrams = settings.get("unicode_bigrams")
    # Ranked tokens are merged by their ranks: the merges file, written for other tools, is not read.
    rule = settings.get("merge_rule", "merges")
    merges = () if rule == "ranks" else read_merges(_single(folder, settings, "merges"), form, unit)
    return ModelContents(
        unit=unit, vocab=read_vocab(_single(folder, settings, "vocab"), form, unit), merges=merges, merge_rule=rule,
        special_tokens=tuple(settings.get("special_tokens", ()) if special_tokens is None else special_tokens),
        pat_str=settings.get("pattern") if pat_str is None else pat_str,
        unicode_bigrams=None if bigrams is None else tuple(bigrams),
        unicode_bigram_mixed_boundary=settings.get("unicode_bigram_mixed_boundary", "keep"),
        split_on_vocab_bigrams=settings.get("split_on_vocab_bigrams", True),
        isolating_patterns=tuple(settings.get("isolating_patterns", ())),
        keep_unmatched=settings.get("keep_unmatched", False), normalization=settings.get("normalization"),
        space_marker=settings.get("space_marker"), text_prefix=settings.get("text_prefix", ""),
        prefix_scope=settings.get("prefix_scope", "text"), prefix_if_absent=settings.get("prefix_if_absent", False),
        lstrip_tokens=tuple(settings.get("lstrip_tokens", ())), rstrip_tokens=tuple(settings.get("rstrip_tokens", ())),
        single_word_tokens=tuple(settings.get("single_word_tokens", ())))
