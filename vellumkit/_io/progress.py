"""Progress bars, shown when tqdm is installed (it is optional)."""

import importlib
from typing import Any


def progress_bar(enabled: bool, **options: Any) -> Any:
    """A tqdm bar, or None when it is not wanted or tqdm is not installed."""
    if not enabled:
        return None
    try:
        tqdm = importlib.import_module("tqdm.auto").tqdm
    except ImportError:
        return None
    return tqdm(**options)
