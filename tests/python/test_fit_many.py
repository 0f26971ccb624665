"""tarnfit.fit_many: many fits on threads, in order, the same for every number
of threads; the GIL released and Ctrl-C answered."""

import concurrent.futures
import signal
import threading
import time

import numpy as np
import pytest

import tarnfit
from conftest import hill, recorded_runs, same_results


def field_of_profiles(count):
    """Profiles of many shapes, sizes and noise levels, among them the
    examples and recorded profiles."""
    profiles = [tarnfit.read_inp(inp.read_bytes()) for _, inp, _ in recorded_runs()]
    profiles = [p for p in profiles if p.distance.size > 0]
    rng = np.random.default_rng(12)
    while len(profiles) < count:
        expo, scale = rng.uniform(0.8, 4.0), rng.uniform(0.3, 3.0) * 1000
        distance, height = hill(expo, scale, points=int(rng.integers(8, 120)), noise=rng.uniform(0, 0.05),
                                seed=len(profiles))
        profiles.append(tarnfit.Profile(distance, height, 150.0, 2000.0, f"hill {len(profiles)}"))
    return profiles[:count]


def test_results_are_in_order_and_the_same_for_1_and_8_threads():
    profiles = field_of_profiles(120)
    one = tarnfit.fit_many(profiles, threads=1)
    eight = tarnfit.fit_many(profiles, threads=8)
    assert same_results(one, eight)
    assert [r.title for r in one] == [p.title.rstrip() for p in profiles]
    # Each is the result of fit() for its profile.
    singles = [tarnfit.fit(**p._asdict()) for p in profiles[::10]]
    assert same_results(one[::10], singles)


def test_refine_and_free_apply_to_every_profile():
    profiles = field_of_profiles(6)
    searched = tarnfit.fit_many(profiles, threads=3, refine=False)
    assert all(r.misfit is None for r in searched)
    freed = tarnfit.fit_many(profiles, threads=3, free="relief")
    assert same_results(freed, [tarnfit.fit(**p._asdict(), free="relief") for p in profiles])


def test_profiles_as_mappings_tuples_and_generators():
    distance, height = hill(2.0, 1500.0, noise=0.01)
    forms = [
        dict(distance=distance, height=height, relief=150.0, axmax=2000.0, title="a"),
        dict(distance=distance.tolist(), height=height.tolist(), relief=150, axmax=2000),
        (distance, height, 150.0, 2000.0),
        (distance, height, 150.0, 2000.0, "a"),
        tarnfit.Profile(distance, height, 150.0, 2000.0, "a"),
    ]
    forms.append(dict(distance=distance, height=height, relief=150.0, axmax=2000.0, name="cone 7"))
    results = tarnfit.fit_many((form for form in forms), threads=2)
    assert [r.title for r in results] == ["a", "", "", "a", "a", ""]
    assert [r.profile for r in results] == [""] * 5 + ["cone 7"]
    assert len({r.expo for r in results}) == 1
    assert tarnfit.fit_many([], threads=4) == []


GOOD = ([0.0, 1.0, 2.0], [2.0, 1.5, 0.0], 2.0, 2.0)


@pytest.mark.parametrize("profiles,message", [
    ([(1, 2, 3)], r"^profile 0: expected a mapping with the keys distance, height, relief, axmax, title, name or a tuple"),
    (["cone.csv"], r"^profile 0: expected a mapping"),
    ([dict(distance=[1, 2, 3], height=[3, 2, 1], relief=3, axmax=3, heights=[3])], r"^profile 0: unknown key 'heights'"),
    ([dict(distance=[1, 2, 3], height=[3, 2, 1], relief=3)], r"^profile 0: no 'axmax'$"),
    ([GOOD, ([0, 1, 2], [2, float("nan"), 0], 2, 2)], r"^profile 1: height\[1\] is not a number \(NaN\)$"),
    ([GOOD, GOOD, ([0, 1, 2], [2, 1, 0], -2, 2)], r"^profile 2: relief must be above zero"),
    ([([], [], 2, 1)], r"^profile 0: the profile has no points"),
    ([dict(distance=[1, 2, 3], height=[3, 2, 1], relief=3, axmax=3, name=7)], r"^profile 0: name must be a str, not int$"),
])
def test_bad_profiles_raise_value_error_naming_the_profile(profiles, message):
    with pytest.raises(ValueError, match=message):
        tarnfit.fit_many(profiles, threads=2)


@pytest.mark.parametrize("threads", [0, -1, 2.5, "4", True, 1025, 2**33])
def test_threads_must_be_a_whole_number_from_1_to_1024(threads):
    with pytest.raises(tarnfit.InputError, match=r"^threads must be a whole number from 1 to 1024"):
        tarnfit.fit_many([], threads=threads)


def test_the_gil_is_released_while_the_fits_run():
    # This thread keeps running Python code while another is inside fit_many:
    # had the call held the GIL, the longest pause between two of its steps
    # would be as long as the whole call.
    profiles = field_of_profiles(40) * 25
    call = {}

    def fit_all():
        start = time.monotonic()
        tarnfit.fit_many(profiles, threads=1, refine=False)
        call["seconds"] = time.monotonic() - start

    worker = threading.Thread(target=fit_all)
    steps = [time.monotonic()]
    worker.start()
    while worker.is_alive():
        steps.append(time.monotonic())
    worker.join()
    longest_pause = max(b - a for a, b in zip(steps, steps[1:]))
    assert call["seconds"] > 0.2
    assert longest_pause < call["seconds"] / 2


def test_python_thread_pools_give_the_results_of_sequential_fits():
    profiles = field_of_profiles(24)
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        pooled = list(pool.map(lambda p: tarnfit.fit(**p._asdict()), profiles))
    assert same_results(pooled, [tarnfit.fit(**p._asdict()) for p in profiles])


def test_ctrl_c_stops_the_fits_and_the_module_works_on():
    profiles = field_of_profiles(40) * 500
    timer = threading.Timer(0.2, signal.raise_signal, args=(signal.SIGINT,))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tarnfit.fit_many(profiles, threads=2)
    finally:
        timer.cancel()
    assert same_results(tarnfit.fit_many(profiles[:4], threads=2), [tarnfit.fit(**p._asdict()) for p in profiles[:4]])


def test_a_long_profile_alone_and_side_by_side_gives_the_same_result():
    # Alone, the evaluations of a long profile run on worker threads; side by
    # side with others on the pool's threads, each on its own.
    distance, height = hill(1.9, 1400.0, points=6000, noise=0.02, seed=4)
    long_profile = tarnfit.Profile(distance, height, 150.0, 2000.0, "long")
    alone = tarnfit.fit(**long_profile._asdict())
    side_by_side = tarnfit.fit_many([long_profile, field_of_profiles(1)[0]], threads=2)
    assert same_results([alone], side_by_side[:1])
