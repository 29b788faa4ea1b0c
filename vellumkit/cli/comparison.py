"""Two tokenizers side by side on the same corpus files (`vellumkit compare`): per file, tokens
per byte and characters per token of each, their ratio, and the tokens of the second that the
first lacks, most used first; as a table, and as an HTML page with a bar chart per file drawn
by matplotlib (the "report" extra).
"""

import base64
import html
import io
import pathlib
from collections.abc import Sequence
from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt

from vellumkit._datasets.dataset import DEFAULT_EOT
from vellumkit._datasets.documents import documents, expand_inputs
from vellumkit.tokenizer import Tokenizer

# Documents encoded in one call, on all cores.
_BATCH = 512


@dataclass
class FileFigures:
    """What one corpus file measures: its size, and the tokens each tokenizer makes of it."""

    path: pathlib.Path
    bytes: int = 0
    characters: int = 0
    tokens: list[int] = field(default_factory=lambda: [0, 0])

    def tokens_per_byte(self, side: int) -> float:
        return self.tokens[side] / self.bytes if self.bytes else 0.0

    def characters_per_token(self, side: int) -> float:
        return self.characters / self.tokens[side] if self.tokens[side] else 0.0

    @property
    def ratio(self) -> float:
        """The second tokenizer's tokens per the first's."""
        return self.tokens[1] / self.tokens[0] if self.tokens[0] else 0.0


@dataclass
class Comparison:
    """Both tokenizers on every file, and how often the second used each of its tokens that the
    first lacks (by the second's id)."""

    names: tuple[str, str]
    files: list[FileFigures]
    new_token_uses: dict[int, int]

    def most_used_new(self, tokenizer: Tokenizer, count: int) -> list[tuple[str, int]]:
        """The `count` new tokens used most, as readable text, with their uses."""
        ranked = sorted(self.new_token_uses.items(), key=lambda item: (-item[1], item[0]))[:count]
        return [(tokenizer.decode_bytes([token_id]).decode("utf-8", errors="backslashreplace"), uses)
                for token_id, uses in ranked if uses]


def compare(first: Tokenizer, second: Tokenizer, names: tuple[str, str], inputs: Sequence[str],
            text_field: str) -> Comparison:
    """Both tokenizers on the documents of each input file (every special token as text)."""
    known = set(first.contents.vocab.values())
    new_ids = np.array(sorted(token_id for token_id, token in second.contents.vocab.items() if token not in known),
                       dtype=np.int64)
    uses = np.zeros(max(second.contents.vocab, default=-1) + 1, dtype=np.int64)
    files = []
    for path in expand_inputs(list(inputs)):
        figures = FileFigures(path)
        batch: list[str] = []
        for read in documents(path, text_field=text_field, eot_token=DEFAULT_EOT):
            batch.append(read)
            if len(batch) == _BATCH:
                _measure(first, second, batch, figures, uses)
                batch.clear()
        _measure(first, second, batch, figures, uses)
        files.append(figures)
    return Comparison(names, files, {int(token_id): int(uses[token_id]) for token_id in new_ids})


def _measure(first: Tokenizer, second: Tokenizer, texts: list[str], figures: FileFigures,
             uses: npt.NDArray[np.int64]) -> None:
    if not texts:
        return
    figures.bytes += sum(len(text.encode("utf-8")) for text in texts)
    figures.characters += sum(map(len, texts))
    figures.tokens[0] += len(first.encode_batch_to_numpy(texts, disallowed_special=()).ids)
    ids = second.encode_batch_to_numpy(texts, disallowed_special=()).ids
    figures.tokens[1] += len(ids)
    uses += np.bincount(ids, minlength=len(uses))[: len(uses)]


def table(comparison: Comparison) -> list[str]:
    """The comparison as lines of text."""
    first, second = comparison.names
    rows = [("file", "bytes", f"tokens/byte {first}", f"tokens/byte {second}", "ratio",
             f"chars/token {first}", f"chars/token {second}")]
    for item in comparison.files:
        rows.append((str(item.path), str(item.bytes), f"{item.tokens_per_byte(0):.4f}", f"{item.tokens_per_byte(1):.4f}",
                     f"{item.ratio:.3f}", f"{item.characters_per_token(0):.2f}", f"{item.characters_per_token(1):.2f}"))
    widths = [max(len(row[column]) for row in rows) for column in range(len(rows[0]))]
    return ["  ".join(cell.ljust(width) if column == 0 else cell.rjust(width)
                      for column, (cell, width) in enumerate(zip(row, widths))) for row in rows]


def html_page(comparison: Comparison, most_used: list[tuple[str, int]]) -> str:
    """A page with the table, a bar chart per file of both tokenizers' tokens per byte and
    characters per token, and the new tokens used most."""
    from matplotlib.figure import Figure

    first, second = comparison.names
    charts = []
    for item in comparison.files:
        figure = Figure(figsize=(7, 2.6))
        for axes, what, values in ((figure.add_subplot(1, 2, 1), "tokens per byte",
                                    [item.tokens_per_byte(0), item.tokens_per_byte(1)]),
                                   (figure.add_subplot(1, 2, 2), "characters per token",
                                    [item.characters_per_token(0), item.characters_per_token(1)])):
            bars = axes.barh([first, second], values, color=["#8c8c8c", "#2f6db5"])
            axes.bar_label(bars, fmt="%.3f" if what == "tokens per byte" else "%.2f", padding=3)
            axes.set_title(what, fontsize=10)
            axes.invert_yaxis()
            axes.margins(x=0.25)
        figure.suptitle(f"{item.path.name}: {second} makes {item.ratio:.3f}x the tokens of {first}", fontsize=10)
        figure.tight_layout()
        image = io.BytesIO()
        figure.savefig(image, format="png", dpi=96)
        charts.append(f'<h2>{html.escape(str(item.path))}</h2>\n<img alt="bar chart of {html.escape(item.path.name)}" '
                      f'src="data:image/png;base64,{base64.b64encode(image.getvalue()).decode("ascii")}">')
    lines = "\n".join(html.escape(line) for line in table(comparison))
    tokens = "\n".join(f"<tr><td><code>{html.escape(repr(text))}</code></td><td>{uses}</td></tr>"
                       for text, uses in most_used)
    return (f"<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{html.escape(first)} against "
            f"{html.escape(second)}</title></head>\n<body>\n<h1>{html.escape(first)} against {html.escape(second)}</h1>\n"
            f"<pre>{lines}</pre>\n" + "\n".join(charts)
            + f"\n<h2>Tokens of {html.escape(second)} that {html.escape(first)} lacks, most used first</h2>\n"
            f"<table><tr><th>token</th><th>uses</th></tr>\n{tokens}\n</table>\n</body></html>\n")
