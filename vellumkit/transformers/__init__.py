"""transformers' fast tokenizers encoding through vellumkit's engine, with the same results.

`patch_transformers()` makes every fast tokenizer of transformers (5.x `TokenizersBackend`, 4.x
`PreTrainedTokenizerFast`, and their subclasses, already made or made later) encode text through
a `Tokenizer` read from its backend's tokenizer.json, whenever that tokenizer gives the backend's
ids; `unpatch_transformers()` gives them back their own encoding. While a tokenizer encodes, its
backend (`_tokenizer`) is seen through `_Backend`, which passes everything to the real backend
but `encode` and `encode_batch`; at any other time the real backend is seen, so that code handing
it to the tokenizers library's own functions keeps working.

What the backend does after its model is done here as it does it: truncation (each strategy,
stride, direction, the overflowing pieces and how a pair's pieces combine), the post-processors
that add tokens by a template and trim offsets (TemplateProcessing, ByteLevel before it, a
Sequence of these, or none) and padding. The ids, type ids, attention and special-token masks,
overflowing pieces, offsets and sequence ids are computed here: offsets only when asked, by
assembling the call again with markers of where each token came from in place of its id. Tokens
and words come from the backend encoding the same call again with the settings of that call (a
token's text and the words of the pre-tokenizer are not known to the engine), so they are the
backend's answer by construction. A tokenizer.json that `Tokenizer.from_hf` refuses, another
post-processor, pre-split words, and settings the backend refuses (a stride that does not fit)
go to the backend unchanged.

The package is in three layers, each importing only the one below: this module patches the
classes, `_backend` is the backend as a tokenizer sees it while it encodes, and `_encodings`
builds encodings as the backend does after its model, knowing nothing of transformers.
"""

import functools
import gc
import importlib
import threading
from collections.abc import Callable
from typing import Any

from vellumkit.transformers._backend import _Backend, _lock, _state_of

__all__ = ["patch_transformers", "unpatch_transformers"]

# The fast tokenizer classes of transformers 5.x and 4.x, by module.
_CLASSES = (("transformers.tokenization_utils_tokenizers", "TokenizersBackend"),
            ("transformers.tokenization_utils_fast", "PreTrainedTokenizerFast"))
# The methods during which a tokenizer's backend is seen through _Backend: those that encode
# (5.x `_encode_plus`, 4.x `_batch_encode_plus`) and the one that adds tokens.
_WRAPPED = ("_encode_plus", "_batch_encode_plus", "_add_tokens")
_MISSING = object()
_patched: dict[type, dict[str, object]] = {}
_active = threading.local()  # `views`: see _through_vellumkit


class _BackendSlot:
    """The `_tokenizer` attribute of a patched class: the instance's backend, seen through
    _Backend while the instance encodes."""

    def __init__(self, original: object) -> None:
        self.original = original

    def __get__(self, instance: Any, owner: type | None = None) -> Any:
        if instance is None:
            return None if self.original is _MISSING else self.original
        try:
            backend = instance.__dict__["_tokenizer"]
        except KeyError:
            if self.original is _MISSING:
                raise AttributeError("_tokenizer") from None
            return self.original
        views: dict[int, _Backend | None] | None = _active.__dict__.get("views")
        if backend is None or not views:
            return backend
        key = id(instance)
        if key not in views:
            return backend
        view = views[key]
        if view is None or view._backend is not backend:
            view = views[key] = _Backend(backend, _state_of(instance, backend))
        return view

    def __set__(self, instance: Any, value: Any) -> None:
        instance.__dict__["_tokenizer"] = value._backend if isinstance(value, _Backend) else value


def _through_vellumkit(method: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(method)
    def run(self: Any, *args: Any, **kwargs: Any) -> Any:
        # The instances encoding in this thread, each with its backend's view (made when first
        # asked for).
        views: dict[int, _Backend | None] = _active.__dict__.setdefault("views", {})
        if id(self) in views:
            return method(self, *args, **kwargs)
        views[id(self)] = None
        # A call makes lists by the thousand (ids, masks, and transformers' own), none of them part
        # of a cycle, and each few hundred would start the cyclic collector, which walks every
        # object of the process; it waits until the call ends (o200k_base, 400 documents:
        # 27.6 -> 36.9 MB/s).
        collecting = gc.isenabled()
        gc.disable()
        try:
            return method(self, *args, **kwargs)
        finally:
            del views[id(self)]
            if collecting:
                gc.enable()

    return run


def _fast_classes() -> list[type]:
    classes = []
    for module_name, name in _CLASSES:
        try:
            found = getattr(importlib.import_module(module_name), name, None)
        except ImportError:
            continue
        if isinstance(found, type) and found not in classes:
            classes.append(found)
    if not classes:
        raise ImportError("transformers has no fast tokenizer class that vellumkit knows")
    return classes


def patch_transformers() -> None:
    """Makes transformers' fast tokenizers, those made before and after, encode through vellumkit
    wherever it gives their results (the same ids, masks, overflowing pieces and padding; offsets
    and the rest of an encoding are the tokenizer's own). Calling it again changes nothing."""
    with _lock:
        for cls in _fast_classes():
            if cls in _patched:
                continue
            originals: dict[str, object] = {}
            for name in _WRAPPED:
                if name in cls.__dict__:
                    originals[name] = cls.__dict__[name]
                    setattr(cls, name, _through_vellumkit(cls.__dict__[name]))
            originals["_tokenizer"] = cls.__dict__.get("_tokenizer", _MISSING)
            setattr(cls, "_tokenizer", _BackendSlot(originals["_tokenizer"]))
            _patched[cls] = originals


def unpatch_transformers() -> None:
    """Gives transformers' fast tokenizers, those already made included, their own encoding back."""
    with _lock:
        for cls, originals in _patched.items():
            for name, original in originals.items():
                if original is _MISSING:
                    delattr(cls, name)
                else:
                    setattr(cls, name, original)
        _patched.clear()
