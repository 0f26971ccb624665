# The compiled part of the package tarnfit; the package's own functions are the
# ones to use.
from typing import Any

import numpy as np
import numpy.typing as npt

__version__: str

def profile(
    distance: Any, height: Any, relief: Any, axmax: Any, title: Any
) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.float32], float, float, bytes]: ...
def run(inp: bytes) -> tuple[bytes, bytes]: ...
def read_inp(
    inp: bytes, file_name: str
) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.float32], float, float, bytes]: ...
def default_threads() -> int: ...
def fit(
    distance: Any,
    height: Any,
    relief: Any,
    axmax: Any,
    title: Any,
    name: Any,
    refine: bool,
    free_relief: bool,
    free_axmax: bool,
    exact_search: bool = True,
    intervals: str = "t",
) -> dict[str, Any]: ...
def fit_many(
    items: list[tuple[Any, Any, Any, Any, Any, Any]],
    threads: int,
    refine: bool,
    free_relief: bool,
    free_axmax: bool,
    exact_search: bool = True,
    intervals: str = "t",
) -> list[dict[str, Any]]: ...
def column_names() -> list[str]: ...
def fit_table(
    distance: Any,
    elevation: Any,
    begins: Any,
    names: list[str],
    threads: int,
    refine: bool,
    exact_search: bool,
    free_relief: bool,
    free_axmax: bool,
    base: str,
    relief: float | None,
    axmax: float | None,
    raise_errors: bool,
    intervals: str = "t",
) -> list[tuple[Any, ...]]: ...
