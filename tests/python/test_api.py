"""The package's surface: every public name documented, and the type stubs
of the compiled part naming exactly its functions and their parameters."""

import ast
import inspect
import pathlib
import re

import tarnfit
from tarnfit import _core


def test_every_public_name_is_exported_and_documented():
    public = {name for name, value in vars(tarnfit).items()
              if not name.startswith("_") and (inspect.isfunction(value) or inspect.isclass(value))
              and getattr(value, "__module__", "") == "tarnfit"}
    assert set(tarnfit.__all__) == public
    for name in tarnfit.__all__:
        doc = inspect.getdoc(getattr(tarnfit, name))
        assert doc and len(doc) > 40, name
    assert inspect.getdoc(tarnfit.Result.to_dict)
    assert tarnfit.__version__ == _core.__version__ and re.fullmatch(r"\d+\.\d+\.\d+", tarnfit.__version__)


def stub_functions():
    stub = pathlib.Path(_core.__file__).with_name("_core.pyi")
    tree = ast.parse(stub.read_text())
    return {node.name: [arg.arg for arg in node.args.args] for node in tree.body if isinstance(node, ast.FunctionDef)}


def compiled_functions():
    functions = {}
    for name, value in vars(_core).items():
        if name.startswith("_") or not callable(value):
            continue
        # pybind11 puts the signature, with the parameter names, first in the docstring.
        signature = value.__doc__.splitlines()[0]
        functions[name] = re.findall(r"(\w+):", signature[signature.index("(") + 1:signature.rindex(") ->")])
    return functions


def test_stubs_match_the_compiled_functions():
    assert stub_functions() == compiled_functions()
    for name in stub_functions():
        assert len(_core.__dict__[name].__doc__.splitlines()) >= 3, f"{name} has no description"
