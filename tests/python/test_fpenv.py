"""The interpreter's floating-point environment is the same after a call as
before it, on every thread, and the fits do not depend on it."""

import ctypes
import platform
import threading

import numpy as np
import pytest

import tarnfit

pytestmark = pytest.mark.skipif(platform.machine() != "x86_64", reason="reads the x86-64 control registers")

libm = ctypes.CDLL("libm.so.6")

# glibc's fenv_t on x86-64: the x87 environment (its control word first), then
# MXCSR at byte 28.
ENV_SIZE = 32
DEFAULT = (0x037F, 0x1F80)
# Rounding upward, 64-bit x87 precision, division-by-zero trap on; SSE also
# flushes subnormals to zero and treats subnormal operands as zero.
UPWARD_FTZ_TRAP = (0x0B7B, 0xDDC0)
# Rounding downward, with the inexact flag already raised.
DOWNWARD_INEXACT = (0x077F, 0x3FA0)


def get_env():
    env = ctypes.create_string_buffer(ENV_SIZE)
    assert libm.fegetenv(env) == 0
    return env


def control_words():
    env = get_env()
    return int.from_bytes(env.raw[0:2], "little"), int.from_bytes(env.raw[28:32], "little")


def set_control_words(words):
    x87, mxcsr = words
    env = get_env()
    raw = bytearray(env.raw)
    raw[0:2] = x87.to_bytes(2, "little")
    raw[28:32] = mxcsr.to_bytes(4, "little")
    assert libm.fesetenv(ctypes.create_string_buffer(bytes(raw), ENV_SIZE)) == 0


@pytest.fixture
def worked_example(source_dir):
    inp = (source_dir / "examples/worked-example.inp").read_bytes()
    set_control_words(DEFAULT)
    return inp, tarnfit.run(inp)


def comparable(result):
    """A call's result in a form that compares: run's texts, or each fit's
    table fields and residual bytes."""
    if isinstance(result, tarnfit.RunOutput):
        return result
    results = result if isinstance(result, list) else [result]
    return [(r.to_dict(), r.residuals.tobytes()) for r in results]


def calls(inp):
    profile = tarnfit.read_inp(inp)
    return {
        "run": lambda: tarnfit.run(inp),
        "fit": lambda: tarnfit.fit(**profile._asdict()),
        "fit_many": lambda: tarnfit.fit_many([profile] * 4, threads=3),
    }


def call_under(words, call):
    """call() with the environment `words` in force; the words found right
    after it, and its result. The default environment is back afterwards."""
    set_control_words(words)
    try:
        result = call()
        after = control_words()
    finally:
        set_control_words(DEFAULT)
    return after, comparable(result)


@pytest.mark.parametrize("name", ["run", "fit", "fit_many"])
@pytest.mark.parametrize("words", [UPWARD_FTZ_TRAP, DOWNWARD_INEXACT], ids=["upward-ftz-trap", "downward-inexact"])
def test_calls_keep_the_callers_environment_and_give_their_own_result(words, name, worked_example):
    inp, _ = worked_example
    call = calls(inp)[name]
    expected = comparable(call())
    after, result = call_under(words, call)
    assert after == words
    assert result == expected


def test_each_thread_keeps_its_own_environment(worked_example):
    inp, _ = worked_example
    expected = {name: comparable(call()) for name, call in calls(inp).items()}
    failures = []

    def caller(words):
        set_control_words(words)
        try:
            for _ in range(5):
                for name, call in calls(inp).items():
                    result = comparable(call())
                    if control_words() != words or result != expected[name]:
                        failures.append((words, name, control_words(), result == expected[name]))
                        return
        finally:
            set_control_words(DEFAULT)

    threads = [threading.Thread(target=caller, args=(words,)) for words in (UPWARD_FTZ_TRAP, DOWNWARD_INEXACT, DEFAULT)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize("words", [UPWARD_FTZ_TRAP, DOWNWARD_INEXACT], ids=["upward-ftz-trap", "downward-inexact"])
def test_double_values_are_rounded_to_nearest_whatever_the_callers_mode(words):
    # Doubles that lie between two floats: rounded upward or downward, most
    # of them would become a different float, and the fit would differ.
    distance = np.linspace(0.0, 1000.0, 50) + 0.1
    height = 150.0 * (1.0 - (distance / 1000.1) ** 2) + 0.01
    set_control_words(DEFAULT)
    expected = tarnfit.profile(distance, height, 150.1, 1000.3)
    expected_fit = comparable(tarnfit.fit(distance, height, 150.1, 1000.3))
    set_control_words(words)
    try:
        got = tarnfit.profile(distance, height, 150.1, 1000.3)
        got_fit = comparable(tarnfit.fit(distance, height, 150.1, 1000.3))
    finally:
        set_control_words(DEFAULT)
    assert got.distance.tobytes() == expected.distance.tobytes()
    assert got.height.tobytes() == expected.height.tobytes()
    assert (got.relief, got.axmax) == (expected.relief, expected.axmax)
    assert got_fit == expected_fit
