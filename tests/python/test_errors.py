"""tarnfit's errors: one base, tarnfit.Error, with the file and the line where
they apply; bad input as tarnfit.InputError, which is still a ValueError; and
the search's return code as tarnfit.SearchCode."""

import math
import pickle

import pytest

import tarnfit

WORKED = ([0.0, 500.0, 1000.0, 1500.0, 2000.0], [150.0, 140.0, 110.0, 60.0, 0.0], 150.0, 2000.0)

# (what, the call, file, line, message)
BAD_INPUT = [
    ("a bad start value", lambda: tarnfit.read_inp(b"Title\nabc\n2000\n"), "tarnfit.inp", 2,
     'tarnfit.inp: line 2: "abc" is not a number (reading the RELIEF start value)'),
    ("an empty file the caller names", lambda: tarnfit.read_inp(b"", file_name="cone.inp"), "cone.inp", 1,
     "cone.inp: line 1: the file is empty: the first record must be the run title"),
    ("a run of a file cut short", lambda: tarnfit.run("Title\n150\n"), "tarnfit.inp", 3,
     "tarnfit.inp: line 3: the file ends before the AXMAX start value"),
    ("lengths that differ", lambda: tarnfit.fit([0.0, 1.0], [1.0], 1.0, 1.0), None, None,
     "distance and height differ in length (2 and 1 values)"),
    ("a height that is not a number, among many",
     lambda: tarnfit.fit_many([dict(distance=[0.0, 1.0], height=[1.0, math.nan], relief=1.0, axmax=1.0)]), None, None,
     "profile 0: height[1] is not a number (NaN)"),
    ("a parameter the refinement cannot free", lambda: tarnfit.fit(*WORKED, free="expo"), None, None,
     "free: 'expo' is not a parameter that the refinement can free (relief, axmax)"),
]


@pytest.mark.parametrize("call,file,line,message", [case[1:] for case in BAD_INPUT], ids=[case[0] for case in BAD_INPUT])
def test_bad_input_is_an_input_error_with_its_file_and_line(call, file, line, message):
    with pytest.raises(tarnfit.InputError) as caught:
        call()
    error = caught.value
    assert isinstance(error, tarnfit.Error) and isinstance(error, ValueError)
    assert (str(error), error.file, error.line) == (message, file, line)
    # Through a process pool's pickling, the same error.
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.file, again.line) == (tarnfit.InputError, message, file, line)


def test_a_clock_error_is_a_runtime_error_that_keeps_its_stop_code_through_pickling():
    error = tarnfit.ClockError("stop code 1: the clock delivered a character that is not a digit", 1)
    assert isinstance(error, tarnfit.Error) and isinstance(error, RuntimeError)
    again = pickle.loads(pickle.dumps(error))
    assert (type(again), str(again), again.stop_code) == (tarnfit.ClockError, str(error), 1)


def test_the_search_code_is_a_search_code_and_a_plain_int_in_the_table():
    result = tarnfit.fit(*WORKED)
    assert result.search_code is tarnfit.SearchCode.CONVERGED and result.search_code == 2
    assert result.search_message == "NORMAL RETURN"
    assert pickle.loads(pickle.dumps(result)).search_code is tarnfit.SearchCode.CONVERGED
    assert type(result.to_dict()["search_code"]) is int
