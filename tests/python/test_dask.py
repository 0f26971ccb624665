"""fit_table in a Dask cluster of worker processes on this machine (its
scheduler and workers on the loopback address): the results are
tarnfit-batch's rows bit for bit, a worker's fits default to the worker's own
threads, and a worker killed mid-run gives the same result once Dask has run
its tasks again."""

import functools
import logging
import math
import os
import signal
import time

import pandas as pd
import pytest
from distributed import Client, LocalCluster, as_completed

import tarnfit
from conftest import assert_same_table, batch_table, hill_field_profiles


def cluster(threads_per_worker=1):
    return LocalCluster(n_workers=2, processes=True, host="127.0.0.1", threads_per_worker=threads_per_worker,
                        dashboard_address=None, silence_logs=logging.ERROR)


def parts_of(points, count):
    """The table cut into `count` parts of whole profiles, in order."""
    names = list(dict.fromkeys(points.profile))
    size = -(-len(names) // count)
    return [points[points.profile.isin(names[i:i + size])] for i in range(0, len(names), size)]


def test_a_cluster_gives_the_batch_rows_and_the_workers_threads(tmp_path):
    hills = hill_field_profiles(tmp_path)
    points = pd.read_csv(hills, float_precision="round_trip")
    cells = batch_table("--profile-column", "profile", hills, cwd=tmp_path)
    with cluster() as local, Client(local) as client:
        assert client.submit(tarnfit.default_threads, pure=False).result() == 1
        futures = client.map(functools.partial(tarnfit.fit_table, errors="row"), parts_of(points, 5))
        table = pd.concat(client.gather(futures), ignore_index=True)
    assert_same_table(table, cells)
    with cluster(threads_per_worker=2) as local, Client(local) as client:
        assert client.submit(tarnfit.default_threads, pure=False).result() == 2


def test_a_worker_killed_mid_run_gives_the_same_result(tmp_path):
    points = pd.read_csv(hill_field_profiles(tmp_path), float_precision="round_trip")
    # Parts of about a second each: the hill field's 48 profiles many times
    # over (under names of their own) a part, as many as this build fits in a
    # second on one thread (fewer in a sanitizer build).
    start = time.perf_counter()
    tarnfit.fit_table(points, threads=1)
    copies = min(50, max(2, math.ceil(1.0 / (time.perf_counter() - start))))
    parts = [pd.concat([points.assign(profile=points.profile + f"#{part}.{k}") for k in range(copies)],
                       ignore_index=True) for part in range(6)]
    expected = [tarnfit.fit_table(part) for part in parts]
    with cluster() as local, Client(local) as client:
        pids = client.run(os.getpid)
        futures = client.map(functools.partial(tarnfit.fit_table, threads=1), parts)
        next(as_completed(futures))
        busy = [address for address, keys in client.processing().items() if keys]
        assert busy, "no task was running when the first finished"
        os.kill(pids[busy[0]], signal.SIGKILL)
        tables = client.gather(futures)
        assert pids[busy[0]] not in client.run(os.getpid).values()
        # The tasks of the killed worker were run again elsewhere.
        retried = client.run_on_scheduler(
            lambda dask_scheduler: sum(task.suspicious > 0 for task in dask_scheduler.tasks.values()))
        assert retried >= 1
    for table, wanted in zip(tables, expected):
        pd.testing.assert_frame_equal(table, wanted)
