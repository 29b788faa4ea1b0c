"""The native modules. One shared object, _lib.abi3.so, serves both: `_lib` (the ten training and
encoding classes) and `_engine` (what the Python layer builds on beyond them), so that one copy of
the core is in the process, with one hash seed and one set of process-wide state, and _lib's
objects reach _engine through the types they share. Python finds `_lib` by its file; `_engine` is
made here from the same file, under its own name, before anything imports it (the package's
`__init__` imports this module first)."""

import importlib.machinery
import importlib.util
import sys

from vellumkit import _lib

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
