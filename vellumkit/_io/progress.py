"""Progress bars, shown on a terminal when tqdm is installed (it is optional)."""

import importlib
import sys
from typing import Any


def progress_bar(enabled: bool, **options: Any) -> Any:
    """A tqdm bar on standard error, or None when it is not wanted, standard error is no terminal
    (a pipe or a log, which a bar would fill with lines), or tqdm is not installed."""
    if not enabled or not sys.stderr.isatty():
        return None
    try:
        tqdm = importlib.import_module("tqdm.auto").tqdm
    except ImportError:
        return None
    return tqdm(**options)
