"""The type stubs describe the native modules as they are: same classes, bases, members and
functions."""

import ast
import inspect
import pathlib

import pytest

import vellumkit
from vellumkit import _engine, _lib

MODULES = pytest.mark.parametrize("module", [_lib, _engine], ids=["_lib", "_engine"])


def stub_tree(module):
    path = pathlib.Path(vellumkit.__file__).with_name(module.__name__.rsplit(".", 1)[-1] + ".pyi")
    return ast.parse(path.read_text(encoding="utf-8"))


def stub_classes(module):
    tree = stub_tree(module)
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            classes[node.name] = ([ast.unparse(base) for base in node.bases], members - {"__new__"})
    return classes


# The counts every named result (struct sequence) type has besides its fields.
_STRUCT_SEQUENCE_COUNTS = {"n_fields", "n_sequence_fields", "n_unnamed_fields"}


def module_members(cls):
    return {name for name in vars(cls) if not name.startswith("__")} - _STRUCT_SEQUENCE_COUNTS


@MODULES
def test_stubs_list_every_class_and_function_with_its_bases_and_members(module):
    stubs = stub_classes(module)
    functions = [node.name for node in stub_tree(module).body if isinstance(node, ast.FunctionDef)]
    constants = [node.target.id for node in stub_tree(module).body if isinstance(node, ast.AnnAssign)]
    public = [name for name in vars(module) if not name.startswith("_")]
    assert list(stubs) + functions + constants == public
    for name in constants:
        assert isinstance(getattr(module, name), str), name
    for name, (bases, members) in stubs.items():
        cls = getattr(module, name)
        assert bases == [base.__name__ for base in cls.__bases__ if base is not object], name
        assert members == module_members(cls), name


def stub_parameters(function, method=True):
    """(name, kind, default) of each parameter, as the stub declares them; self and cls left out."""
    args = function.args
    positional = args.args[1:] if method else args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    parameters = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    parameters += [(a.arg, "keyword", d) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return [(name, kind, inspect.Parameter.empty if d is None else ast.literal_eval(d)) for name, kind, d in parameters]


def real_parameters(target):
    kinds = {inspect.Parameter.POSITIONAL_OR_KEYWORD: "positional", inspect.Parameter.KEYWORD_ONLY: "keyword"}
    parameters = inspect.signature(target).parameters.values()
    return [(p.name, kinds[p.kind], p.default) for p in parameters if p.kind != inspect.Parameter.POSITIONAL_ONLY]


@MODULES
def test_stub_signatures_match_the_text_signatures(module):
    tree = stub_tree(module)
    for node in (n for n in tree.body if isinstance(n, ast.FunctionDef)):
        assert [p for p in stub_parameters(node, method=False)] == real_parameters(getattr(module, node.name)), node.name
    for node in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        cls = getattr(module, node.name)
        for item in (i for i in node.body if isinstance(i, ast.FunctionDef) and not i.decorator_list):
            target = cls if item.name == "__new__" else getattr(cls, item.name)
            assert stub_parameters(item) == real_parameters(target), f"{node.name}.{item.name}"
