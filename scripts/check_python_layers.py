#!/usr/bin/env python3
"""Checks that the imports of the Python package point down its layers only.

Every unit of the package (a sub-package, or a module at its top) has a rank; a module may
import its own unit or a unit of lower rank. Units of one rank are siblings and must not import
each other. Every import counts, at any depth of the module (inside a function or under
TYPE_CHECKING alike), and an import of a unit without a rank is reported too, so that a new unit
gets one. The package's `__init__` and `__main__` stand above everything.

Usage: check_python_layers.py [PACKAGE_DIR]   (default: vellumkit beside this script's folder)
Prints file:line: message for every offending import and exits 1 if there is any.
"""
import ast
import pathlib
import sys

from layer_rules import problem, rank_of, report

PACKAGE = "vellumkit"
# Lowest first; units in one tuple are siblings.
LAYERS = (
    ("_lib", "types", "_version", "_errors"),  # the native module and plain names
    ("_native", "_engine"),  # _engine, served by _lib's shared object
    ("_contents", "_batch", "_special", "_io"),  # model values, encoding values, files and bars
    # file formats, training, training continued, dataset encoding, token offsets, vocabularies cut down
    ("_formats", "_training", "_extending", "_datasets", "_offsets", "_pruning"),
    ("tokenizer",),  # the Tokenizer
    ("cli", "tiktoken", "transformers"),  # the command line; tiktoken's API over the Tokenizer; the patch of transformers
    ("distributed",),  # the cluster layer
    ("__init__", "__main__"),  # the package's public face
)
RANK = rank_of(LAYERS)


def unit_of(module: str) -> str:
    """The unit of a dotted module name inside the package ("vellumkit" itself: its __init__)."""
    parts = module.split(".")
    return parts[1] if len(parts) > 1 else "__init__"


def imported_modules(node: ast.AST, module: str, is_package: bool) -> list[tuple[int, str]]:
    """The package modules an import statement names, with its line."""
    if isinstance(node, ast.Import):
        return [(node.lineno, alias.name) for alias in node.names if alias.name.split(".")[0] == PACKAGE]
    if not isinstance(node, ast.ImportFrom):
        return []
    if node.level:
        base = module.split(".") if is_package else module.split(".")[:-1]
        base = base[: len(base) - node.level + 1]
        source = ".".join(base + ([node.module] if node.module else []))
    else:
        source = node.module or ""
    if source.split(".")[0] != PACKAGE:
        return []
    if source == PACKAGE:  # `from vellumkit import x`: x is a unit, or a name of the package's face
        return [(node.lineno, f"{PACKAGE}.{alias.name}" if alias.name in RANK else PACKAGE) for alias in node.names]
    return [(node.lineno, source)]


def check(package: pathlib.Path) -> list[str]:
    offences = []
    for path in sorted(package.rglob("*.py")):
        relative = path.relative_to(package.parent)
        is_package = path.name == "__init__.py"
        module = ".".join(relative.with_suffix("").parts[:-1] if is_package else relative.with_suffix("").parts)
        source_unit = "__init__" if module == PACKAGE else unit_of(module)
        if source_unit not in RANK:
            offences.append(f"{relative}:1: unit {source_unit} has no layer")
            continue
        tree = ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
        for node in ast.walk(tree):
            for line, target in imported_modules(node, module, is_package):
                message = problem(RANK, source_unit, unit_of(target), "import", "unit")
                if message:
                    offences.append(f"{relative}:{line}: {message} ({target})")
    return offences


def main() -> int:
    default = pathlib.Path(__file__).resolve().parent.parent / PACKAGE
    package = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default
    if not (package / "__init__.py").is_file():
        print(f"{package}: not a Python package", file=sys.stderr)
        return 2
    return report(check(package), "import")


if __name__ == "__main__":
    sys.exit(main())
