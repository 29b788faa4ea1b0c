"""The native modules. One shared object, _lib.abi3.so, serves both: `_lib` (the ten training and
encoding classes) and `_engine` (what the Python layer builds on beyond them), so that one copy of
the core is in the process, with one hash seed and one set of process-wide state, and _lib's
objects reach _engine through the types they share. Python finds `_lib` by its file; `_engine` is
made here from the same file, under its own name, before anything imports it (the package's
`__init__` imports this module first)."""

import importlib.machinery
import importlib.util
import pathlib
import sys

try:
    from vellumkit import _lib
except ImportError:
    if any(pathlib.Path(__file__).parent.glob("_lib*.so")):
        raise
    # The source folder of a checkout, found first on sys.path (Python started in the checkout's
    # root), holds no built module and hides the installed package.
    raise ImportError(f"vellumkit was imported from its source folder {pathlib.Path(__file__).parent}, which has "
                      "no built native module; run Python outside the checkout's root (the installed package is "
                      "then found), or build in place") from None

ENGINE = "vellumkit._engine"


def _load_engine() -> None:
    loader = importlib.machinery.ExtensionFileLoader(ENGINE, _lib.__file__)
    located = importlib.util.spec_from_file_location(ENGINE, _lib.__file__, loader=loader)
    assert located is not None  # a loader was given
    module = importlib.util.module_from_spec(located)
    sys.modules[ENGINE] = module
    loader.exec_module(module)


if ENGINE not in sys.modules:
    _load_engine()
