"""The errors that tarnfit raises, on one base. The compiled part raises them
too, so they live in a module of their own that it can import."""

from __future__ import annotations

import typing


class Error(Exception):
    """The base of every error that tarnfit raises.

    ``file`` names the file that the error is about and ``line`` the line in
    it, counted from 1, where they apply (a tarnfit.inp that the program
    refuses); both are None otherwise."""

    def __init__(self, message: str, file: typing.Optional[str] = None, line: typing.Optional[int] = None) -> None:
        super().__init__(message)
        self.file = file
        self.line = line

    def __reduce__(self) -> tuple:
        # Pickled with its file and line, for process pools.
        return type(self), (str(self), self.file, self.line)


class InputError(Error, ValueError):
    """Bad input, raised before any fit: an argument or a value that a fit
    cannot take (text, NaN, infinities, values beyond single precision,
    distances and heights of different lengths, start values not above zero),
    or a tarnfit.inp that the program refuses, with the program's message. A
    ValueError, so that ``except ValueError`` catches it too."""


class ClockError(Error, RuntimeError):
    """The clock stopped the search: it delivered a character that is not a
    digit (tarnfit's stop code 1, ``stop_code`` 1), or the system clock could
    not be read (``stop_code`` None), so that the time limit could not be
    kept."""

    def __init__(self, message: str, stop_code: typing.Optional[int] = None) -> None:
        super().__init__(message)
        self.stop_code = stop_code

    def __reduce__(self) -> tuple:
        return type(self), (str(self), self.stop_code)


for _error in (Error, InputError, ClockError):
    _error.__module__ = "tarnfit"
