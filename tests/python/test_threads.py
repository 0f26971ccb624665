"""The default thread count follows what the process is allowed: its
affinity mask (set for real in a child process) and the scheduler's and
OpenMP's variables, whichever is least."""

import json
import os
import subprocess
import sys

import pytest

CHILD = """
import json, os, sys
cpus = json.loads(sys.argv[1])
if cpus:
    os.sched_setaffinity(0, cpus)
import tarnfit
print(tarnfit.default_threads())
"""


def default_in_child(cpus, variables):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("SLURM_CPUS_PER_TASK", "OMP_NUM_THREADS")}
    environment.update(variables)
    done = subprocess.run([sys.executable, "-c", CHILD, json.dumps(cpus)], env=environment,
                          capture_output=True, text=True, check=True)
    return int(done.stdout)


ALLOWED = sorted(os.sched_getaffinity(0))


@pytest.mark.parametrize("cpus, variables, expected", [
    (ALLOWED[:1], {}, 1),
    (ALLOWED[:2], {}, min(2, len(ALLOWED))),
    (ALLOWED[:2], {"SLURM_CPUS_PER_TASK": "1"}, 1),
    ([], {"SLURM_CPUS_PER_TASK": "1", "OMP_NUM_THREADS": "4"}, 1),
    ([], {"OMP_NUM_THREADS": "1,1"}, 1),
    (ALLOWED[:1], {"OMP_NUM_THREADS": "8"}, 1),
    (ALLOWED[:1], {"OMP_NUM_THREADS": "not a number"}, 1),
])
def test_the_least_of_the_limits(cpus, variables, expected):
    assert default_in_child(cpus, variables) == expected


def test_without_limits_the_whole_mask_or_less():
    # The cgroup's quota may be tighter than the mask; never more than the mask.
    count = default_in_child([], {})
    assert 1 <= count <= len(ALLOWED)
    if len(ALLOWED) >= 3:
        assert default_in_child([], {"SLURM_CPUS_PER_TASK": "2"}) == min(2, count)
