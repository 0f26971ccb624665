"""Fit an idealised hill shape to terrain profiles, from Python.

The model hill has four parameters, RELIEF, AXMAX, EXPO and SCALE; at distance
x its height is RELIEF * s(x) with

    s(x) = (1 - (x / AXMAX)**EXPO) / (1 + (x / SCALE)**EXPO).

``fit`` fits one profile held in memory (sequences or numpy arrays of
distances and heights) and ``fit_many`` fits many on threads: each result is
tarnfit-batch's row of the profile, the program's own search bit for bit and
the least-squares optimum with its standard errors. ``run`` makes the exact
run of the program tarnfit on the text of a tarnfit.inp, listing and console
included, and ``read_inp`` gives the profile that tarnfit reads from such a
text; ``profile`` checks a profile and gives the single-precision values that
a fit of it takes.

The fits release the GIL, so threads (and thread pools such as
concurrent.futures, dask or joblib's threading backend) run them in parallel.
Each call sets the floating-point environment of the fit on the thread that
runs it and gives the caller's back afterwards.
"""

from __future__ import annotations

import collections.abc
import dataclasses
import enum
import sys
import typing

import numpy as np
import numpy.typing as npt

from . import _core
from ._errors import ClockError, Error, InputError

__version__: str = _core.__version__

__all__ = [
    "ClockError", "Error", "InputError", "SearchCode", "Profile", "Result", "RunOutput", "default_threads", "fit",
    "fit_many", "fit_table", "profile", "read_inp", "run",
]

Numbers = typing.Union[npt.ArrayLike, typing.Sequence[float]]


class SearchCode(enum.IntEnum):
    """The return code of tarnfit's search, as its listing's return line
    shows it (``Result.search_code``); a plain int to compare or store."""

    CONVERGED = 2  #: NORMAL RETURN: the search converged
    TIME_LIMIT = 1  #: TIME LIMIT REACHED: the values are the best found
    FEASIBLE_POINT = 0  #: FEASIBLE POINT FOUND: a point within the limits after a start outside them
    NO_FEASIBLE_TIME_LIMIT = -1  #: NO FEASIBLE POINT FOUND;TIME LIMIT REACHED
    NO_FEASIBLE_CONVERGED = -2  #: NO FEASIBLE POINT FOUND: converged outside the limits


class Profile(typing.NamedTuple):
    """A profile as a fit takes it: the points (float32 arrays of distances
    from the hill centre and heights above the base), the start values of
    RELIEF and AXMAX (floats holding single-precision values) and the run
    title."""

    distance: npt.NDArray[np.float32]
    height: npt.NDArray[np.float32]
    relief: float
    axmax: float
    title: str = ""


class RunOutput(typing.NamedTuple):
    """The two outputs of a run: ``listing`` holds what tarnfit writes to
    tarnfit.lst, ``console`` what it writes to standard output."""

    listing: typing.Union[str, bytes]
    console: typing.Union[str, bytes]


Inp = typing.Union[str, bytes]


def _inp_bytes(inp: Inp) -> bytes:
    if isinstance(inp, str):
        return inp.encode("utf-8", "surrogateescape")
    if isinstance(inp, (bytes, bytearray, memoryview)):
        return bytes(inp)
    raise InputError(f"inp must be the text of a tarnfit.inp (str or bytes), not {type(inp).__name__}")


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def run(inp: Inp) -> RunOutput:
    """Run tarnfit on the text of a tarnfit.inp, in memory.

    Returns ``RunOutput(listing, console)``: byte for byte what the program
    writes to tarnfit.lst and to standard output for a file holding ``inp``.
    Given bytes, the outputs are bytes. Given a str, it is encoded as UTF-8 and
    the outputs are str, decoded as UTF-8 with "surrogateescape", so that
    ``listing.encode("utf-8", "surrogateescape")`` gives the program's bytes
    even where the 60-column title cuts a character in two.

    An input that the program refuses raises InputError (a ValueError) with
    the program's message, for example ``tarnfit.inp: line 2: "abc" is not a
    number (reading the RELIEF start value)``, and its ``file`` and ``line``. A run takes as long as the program's: up to its
    time limit of 60 seconds; Ctrl-C stops it (KeyboardInterrupt). Stop code 1
    (the clock delivered a character that is not a digit) raises ClockError.
    """
    listing, console = _core.run(_inp_bytes(inp))
    if isinstance(inp, str):
        return RunOutput(_text(listing), _text(console))
    return RunOutput(listing, console)


def read_inp(inp: Inp, file_name: str = "tarnfit.inp") -> Profile:
    """The profile that tarnfit reads from the text (str or bytes) of a
    tarnfit.inp.

    The values are exactly the program's: each number is rounded from its
    decimal text straight to single precision; the title is the first 60
    columns of the title record, padded with blanks. ``file_name`` names the
    file in the message of the InputError (a ValueError) raised for an input
    that the program refuses (its ``file`` and ``line`` too), as in
    ``cone-7.inp: line 9: "1O0" is not a number (reading the point 5)``.
    """
    distance, height, relief, axmax, title = _core.read_inp(_inp_bytes(inp), file_name)
    return Profile(distance, height, relief, axmax, _text(title))


def profile(distance: Numbers, height: Numbers, relief: float, axmax: float, *, title: str = "") -> Profile:
    """The profile that a fit of these arguments takes, checked.

    ``distance`` and ``height`` are sequences or one-dimensional arrays of
    numbers (lists, numpy arrays, pandas Series) of the same, non-zero length;
    ``relief`` and ``axmax`` are the start values of RELIEF and AXMAX, both
    above zero; ``title`` is the run title, of which tarnfit uses the first 60
    columns.

    Each value is rounded to the nearest single-precision number (ties to
    even), as tarnfit rounds each number it reads. tarnfit rounds the decimal
    text of a number directly; a Python float already holds the decimal
    rounded to double precision, and rounding that again can, in rare cases,
    land one unit in the last place of single precision away from tarnfit's
    value (when the decimal lies within about one part in 10**16 of halfway
    between two single-precision numbers). float32 arrays are taken exactly;
    for the exact values of decimal text, read it with ``read_inp``.

    Raises InputError (a ValueError), naming the argument and the index, for
    text, booleans, values that are not numbers (NaN), infinities, values beyond the range of
    single precision (about 3.4e38), lengths that differ, no points at all,
    and start values that are not above zero.
    """
    checked = _core.profile(distance, height, relief, axmax, title)
    return Profile(checked[0], checked[1], checked[2], checked[3], _text(checked[4]))


@dataclasses.dataclass(frozen=True)
class Result:
    """The result of one fit: the fields of tarnfit-batch's row for the same
    profile, in its column order, as plain Python values (None where the table
    leaves a cell empty), and the residuals.

    The profile: ``profile`` (the name given), ``title`` (trailing blanks
    removed), ``points`` (their number), ``base`` (None: heights are given
    above the base), ``relief`` and ``axmax`` (the start values, which the
    search holds fixed).

    The search, exactly as tarnfit makes it (single-precision values):
    ``search_code`` (a ``SearchCode``: 2 CONVERGED, NORMAL RETURN; 1
    TIME_LIMIT; 0 FEASIBLE_POINT; -1, -2: see tarnfit(1)), ``search_message``,
    ``search_evaluations`` (misfit evaluations, the last NPASS of tarnfit's
    console), ``search_misfit`` (the return line's FUNCTION VALUE),
    ``search_expo`` and ``search_scale``.

    The refinement, the bounded least-squares minimum of the same misfit in
    double precision: ``misfit``, ``expo``, ``scale``, their standard errors
    ``expo_se`` and ``scale_se`` (as scipy's curve_fit gives them by default)
    and the correlation ``expo_scale_corr``. They are None without refinement
    (or when it failed), and the standard errors and correlation None where a
    parameter is at a limit or the points leave them undetermined.

    ``flags``: what to look at, short words joined by ";" (for example
    ``expo_at_limit;height_above_relief``; empty when all is well), as in
    tarnfit-batch(1). Further columns: ``source`` and ``line`` (the input of
    a row of tarnfit-batch: empty here), ``skipped`` (0),
    ``search_misfit_double`` (the misfit at the search's point in double
    precision, which the refined misfit never exceeds), ``refined_relief``,
    ``refined_axmax``, ``relief_se`` and ``axmax_se`` (the values with
    ``free``; the start values otherwise, without standard errors),
    ``rmse`` (the root mean square residual in the heights' units, RELIEF *
    sqrt(misfit / 1000)), and the 95% intervals ``expo_ci_low``,
    ``expo_ci_high``, ``scale_ci_low`` and ``scale_ci_high``: the standard
    error times Student's t with n - 2 degrees of freedom, or with
    ``intervals="profile"`` the profile-likelihood interval (the values whose
    misfit, minimised over the other parameter, stays within the F(1, n - 2)
    95% bound of the minimum), clipped to the box (the flags
    ``expo_interval_at_limit`` and ``scale_interval_at_limit`` say where).

    ``residuals`` (numpy float64 array, one a point): height / RELIEF - s(x)
    at the refined parameters, or at the search's result without refinement.
    """

    profile: str
    title: str
    points: int
    base: typing.Optional[float]
    relief: float
    axmax: float
    search_code: SearchCode
    search_message: str
    search_evaluations: int
    search_misfit: float
    search_expo: float
    search_scale: float
    misfit: typing.Optional[float]
    expo: typing.Optional[float]
    scale: typing.Optional[float]
    expo_se: typing.Optional[float]
    scale_se: typing.Optional[float]
    expo_scale_corr: typing.Optional[float]
    flags: str
    source: str
    line: typing.Optional[int]
    skipped: int
    search_misfit_double: float
    refined_relief: typing.Optional[float]
    refined_axmax: typing.Optional[float]
    relief_se: typing.Optional[float]
    axmax_se: typing.Optional[float]
    rmse: typing.Optional[float]
    expo_ci_low: typing.Optional[float]
    expo_ci_high: typing.Optional[float]
    scale_ci_low: typing.Optional[float]
    scale_ci_high: typing.Optional[float]
    residuals: npt.NDArray[np.float64] = dataclasses.field(repr=False, compare=False)

    def __post_init__(self) -> None:
        if self.search_code is not None and not isinstance(self.search_code, SearchCode):
            object.__setattr__(self, "search_code", SearchCode(self.search_code))

    def to_dict(self) -> dict[str, typing.Any]:
        """The table's fields, in its column order, without the residuals: one
        row of a pandas DataFrame, ``pandas.DataFrame([r.to_dict() for r in
        results])``, with tarnfit-batch's columns."""
        row = {field.name: getattr(self, field.name) for field in dataclasses.fields(self) if field.name != "residuals"}
        if row["search_code"] is not None:
            row["search_code"] = int(row["search_code"])
        return row


_FREE_NAMES = ("relief", "axmax")


def _free_flags(free: typing.Union[str, typing.Iterable[str]]) -> tuple[bool, bool]:
    names = free.split(",") if isinstance(free, str) else list(free)
    chosen = set()
    for name in names:
        key = name.strip().lower() if isinstance(name, str) else name
        if key == "":
            continue
        if key not in _FREE_NAMES:
            raise InputError(f"free: {name!r} is not a parameter that the refinement can free (relief, axmax)")
        chosen.add(key)
    return "relief" in chosen, "axmax" in chosen


def _exact_search(search: str, refine: bool) -> bool:
    """Whether ``search`` asks for tarnfit's own search ("exact") rather than
    none; "none" leaves only the refinement, so it needs ``refine``."""
    if search not in ("exact", "none"):
        raise InputError(f"search must be \"exact\" or \"none\", not {search!r}")
    if search == "none" and not refine:
        raise InputError("search=\"none\" leaves only the refinement: it needs refine=True")
    return search == "exact"


def fit(
    distance: Numbers,
    height: Numbers,
    relief: float,
    axmax: float,
    *,
    title: str = "",
    refine: bool = True,
    free: typing.Union[str, typing.Iterable[str]] = (),
    intervals: str = "t",
    search: str = "exact",
    name: str = "",
) -> Result:
    """Fit the hill shape to one profile.

    ``distance`` and ``height`` (heights above the base of the hill) are
    sequences or one-dimensional arrays of numbers of the same, non-zero
    length; ``relief`` and ``axmax`` are the start values of RELIEF and AXMAX,
    both above zero; ``title`` is the run title (tarnfit uses its first 60
    columns); ``name`` goes into the result's ``profile`` field. The values
    are taken as ``profile`` takes them: each rounded to single precision as
    tarnfit rounds the numbers it reads (see ``profile`` for how that relates
    to reading decimal text).

    The search is exactly tarnfit's run of the same profile: the same return
    code, message, evaluations, misfit and parameters, bit for bit. With
    ``refine`` (the default) the result also holds the least-squares optimum
    of EXPO and SCALE and their standard errors, as tarnfit-batch reports
    them, and their 95% intervals (``intervals="t"``, the default: the
    standard error times Student's t; ``"profile"``: profile likelihood, see
    ``Result``); ``free=("relief", "axmax")`` (or "relief,axmax") also fits those in
    the refinement (the search holds them fixed, as tarnfit does).

    ``search="none"`` (tarnfit-batch's ``--search none``, for inventories that
    need only the least-squares result) leaves the search out: the refinement
    starts from the point where the search starts (EXPO 2, SCALE equal to
    AXMAX) and from the grid's best points, the ``search_*`` fields are None,
    and it needs ``refine``.

    Returns a ``Result``: the fields of tarnfit-batch's row for the same
    profile, bit for bit. The refinement takes at least 3 points: with fewer,
    the result holds the search alone and its flags say why. Bad input raises
    InputError (see ``profile``). Stop code 1 of the search (the clock gave a
    time that is not digits) raises ClockError. The GIL is released while
    the fit runs; Ctrl-C stops it (KeyboardInterrupt).
    """
    free_relief, free_axmax = _free_flags(free)
    exact = _exact_search(search, bool(refine))
    row = _core.fit(distance, height, relief, axmax, title, name, bool(refine), free_relief, free_axmax,
                    exact_search=exact, intervals=intervals)
    return Result(**row)


ProfileLike = typing.Union[
    Profile, typing.Mapping[str, typing.Any], typing.Sequence[typing.Any]
]

_PROFILE_KEYS = ("distance", "height", "relief", "axmax", "title", "name")


def _profile_item(index: int, item: typing.Any) -> tuple:
    if isinstance(item, collections.abc.Mapping):
        unknown = [key for key in item if key not in _PROFILE_KEYS]
        if unknown:
            raise InputError(f"profile {index}: unknown key {unknown[0]!r} (the keys are {', '.join(_PROFILE_KEYS)})")
        missing = [key for key in _PROFILE_KEYS[:4] if key not in item]
        if missing:
            raise InputError(f"profile {index}: no {missing[0]!r}")
        return tuple(item[key] for key in _PROFILE_KEYS[:4]) + (item.get("title", ""), item.get("name", ""))
    if isinstance(item, collections.abc.Sequence) and not isinstance(item, (str, bytes)) and len(item) in (4, 5):
        return tuple(item) + (("", "") if len(item) == 4 else ("",))
    raise InputError(
        f"profile {index}: expected a mapping with the keys {', '.join(_PROFILE_KEYS)} or a tuple "
        f"(distance, height, relief, axmax[, title]), not {type(item).__name__}"
    )


def _dask_worker() -> typing.Any:
    """The Dask worker running this code, or None. dask is not imported here:
    a worker has imported it already."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return None
    try:
        return distributed.get_worker()
    except ValueError:  # not in a worker's task
        return None


# As tarnfit-batch -j: more threads than this are a mistake, not a machine.
_MAX_THREADS = 1024


def default_threads() -> int:
    """The threads that ``fit_many`` (and ``fit_table``) use by default.

    Inside a task of a Dask worker: the worker's own thread count (``nthreads``,
    1 for the workers of ``LocalCluster(processes=True)``'s usual split or of
    ``dask worker --nthreads 1``), so that the workers of a machine do not each
    start a thread per core. Elsewhere: the cores this process may use, the
    least of its affinity mask (``taskset``, a scheduler's CPU binding), its
    control group's CPU quota (cgroup v2 ``cpu.max``, v1
    ``cpu.cfs_quota_us``), ``SLURM_CPUS_PER_TASK`` and ``OMP_NUM_THREADS``
    where they are set; tarnfit-batch's default ``--jobs`` is the same count.
    """
    worker = _dask_worker()
    if worker is not None:
        state = getattr(worker, "state", None)  # where newer versions of distributed keep it
        return max(1, int(state.nthreads if state is not None else worker.nthreads))
    return int(_core.default_threads())


def fit_many(
    profiles: typing.Iterable[ProfileLike],
    threads: typing.Optional[int] = None,
    *,
    refine: bool = True,
    free: typing.Union[str, typing.Iterable[str]] = (),
    intervals: str = "t",
    search: str = "exact",
) -> list[Result]:
    """Fit many profiles on threads; the results in the order of the profiles.

    Each profile is a mapping with the keys distance, height, relief, axmax
    and optionally title and name (the arguments of ``fit``), or a tuple
    (distance, height, relief, axmax[, title]) such as a ``Profile``. ``threads`` is the
    number of threads (default: ``default_threads()``, the cores this process
    may use, or a Dask worker's own thread count). The
    results are the same, bit for bit, for every number of threads, and each
    is the one ``fit`` gives for its profile with the same ``refine``,
    ``free``, ``intervals`` and ``search``.

    Every profile is checked before the first fit: bad input raises InputError
    naming the profile by its position, as in ``profile 3: height[7] is not a
    number (NaN)``. The GIL is released while the fits run; Ctrl-C stops them
    (KeyboardInterrupt).
    """
    if threads is None:
        threads = default_threads()
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= _MAX_THREADS:
        raise InputError(f"threads must be a whole number from 1 to {_MAX_THREADS}, not {threads!r}")
    free_relief, free_axmax = _free_flags(free)
    exact = _exact_search(search, bool(refine))
    items = [_profile_item(index, item) for index, item in enumerate(profiles)]
    rows = _core.fit_many(items, threads, bool(refine), free_relief, free_axmax, exact_search=exact,
                          intervals=intervals)
    return [Result(**row) for row in rows]


def _column(data: typing.Any, given: typing.Any, role: str) -> np.ndarray:
    """A column of the table: named by ``given`` in ``data``, or ``given``
    itself (an array or sequence)."""
    if isinstance(given, str):
        if data is None:
            raise InputError(f"{role}: {given!r} names a column, but no table is given")
        try:
            column = data[given]
        except (KeyError, IndexError):
            raise InputError(f"{role}: the table has no column {given!r}") from None
    else:
        column = given
    return np.asarray(column)


def _start_value(value: typing.Optional[float], name: str) -> typing.Optional[float]:
    if value is None:
        return None
    single = np.float32(value)
    if isinstance(value, bool) or not np.isfinite(single) or not single > 0:
        raise InputError(f"{name}: {value!r} is not a positive number within single precision")
    return float(single)


def fit_table(
    data: typing.Any = None,
    *,
    profile: typing.Any = "profile",
    distance: typing.Any = "distance",
    height: typing.Any = "elevation",
    base: typing.Union[str, float] = "min",
    relief: typing.Optional[float] = None,
    axmax: typing.Optional[float] = None,
    free: typing.Union[str, typing.Iterable[str]] = (),
    intervals: str = "t",
    refine: bool = True,
    search: str = "exact",
    errors: str = "raise",
    threads: typing.Optional[int] = None,
) -> "pandas.DataFrame":  # noqa: F821 (pandas is imported when called)
    """Fit the profiles of a long table, as tarnfit-batch fits an export's.

    ``data`` is a pandas DataFrame (or any mapping of columns, such as a dict
    of numpy arrays) with one row a point; ``profile``, ``distance`` and
    ``height`` name its columns of profile names, distances and elevations
    (defaults: the columns of tarnfit-profile's CSV), or are the arrays
    themselves. The rows of a profile are its points in their order; the
    profiles come in the order of their first rows (the rows of a profile need
    not be next to each other). The grouping is done in numpy, without a
    Python loop over the rows.

    Each profile is made as tarnfit-batch makes a profile of an export:
    points without a finite distance or elevation are left out (and counted in
    ``skipped``), heights are taken above ``base`` ("min", the default, the
    lowest elevation of the profile; "last"; or a number), ``relief`` and
    ``axmax`` are the start values of every profile (by default its highest
    height and its largest distance). ``free``, ``refine`` and ``search``
    ("exact", the default, tarnfit's own search; "none", the refinement alone
    from the search's start point) are tarnfit-batch's ``--free``, ``--search``
    and the refinement. ``threads`` defaults to ``default_threads()`` (in a
    Dask worker: the worker's thread count).

    Returns a pandas DataFrame with tarnfit-batch's columns in its order, one
    row a profile, the same values bit for bit as the program's table of the
    same points read from a CSV file (the single-precision columns as their
    float32 values); ``source`` is empty and ``line`` missing, the table being
    in memory. Whole-number columns are pandas' nullable ``Int64`` (an empty
    cell ``<NA>``), other numbers float64 (an empty cell NaN, as a value that
    is not a number), text columns objects (an empty cell None).

    ``errors="raise"`` (the default) raises InputError (a ValueError) for the
    first profile with an error, named in the message (``profile H3/az045.0:
    only 2 points: a fit takes at least 3``); ``errors="row"`` gives such a profile a row whose
    ``flags`` hold ``error: ...``, as tarnfit-batch does. The arguments are
    plain values and the result a DataFrame, so both pickle (for Dask or
    multiprocessing). The GIL is released while the fits run.
    """
    import pandas as pd

    if errors not in ("raise", "row"):
        raise InputError(f"errors must be \"raise\" or \"row\", not {errors!r}")
    exact = _exact_search(search, bool(refine))
    if threads is None:
        threads = default_threads()
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise InputError(f"threads must be a whole number of at least 1, not {threads!r}")
    free_relief, free_axmax = _free_flags(free)
    names = _column(data, profile, "profile")
    try:
        distances = _column(data, distance, "distance").astype(np.float64)
        elevations = _column(data, height, "height").astype(np.float64)
    except (TypeError, ValueError) as error:
        raise InputError(f"distance and height must be numbers: {error}") from None
    if not (names.ndim == distances.ndim == elevations.ndim == 1) or not (
        len(names) == len(distances) == len(elevations)
    ):
        raise InputError("profile, distance and height must be columns of the same length")
    codes, uniques = pd.factorize(names, sort=False, use_na_sentinel=False)
    order = np.argsort(codes, kind="stable")
    begins = np.zeros(len(uniques) + 1, dtype=np.int64)
    np.cumsum(np.bincount(codes, minlength=len(uniques)), out=begins[1:])
    base_text = base if isinstance(base, str) else repr(float(base))
    columns = _core.fit_table(
        np.ascontiguousarray(distances[order]),
        np.ascontiguousarray(elevations[order]),
        begins,
        [str(name) for name in uniques],
        threads,
        bool(refine),
        exact,
        free_relief,
        free_axmax,
        base_text,
        _start_value(relief, "relief"),
        _start_value(axmax, "axmax"),
        errors == "raise",
        intervals=intervals,
    )
    return pd.DataFrame(
        {name: _column_values(pd, column) for name, column in zip(_core.column_names(), columns)},
        columns=_core.column_names(),
    )


def _column_values(pd: typing.Any, column: tuple) -> typing.Any:
    """A column of fit_table's result: whole numbers as pandas' nullable
    Int64 (an empty cell <NA>), other numbers as float64 (an empty cell NaN),
    text as objects (an empty cell None)."""
    if column[0] == "int":
        return pd.arrays.IntegerArray(column[1], column[2])
    return column[1]
