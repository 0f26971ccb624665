"""Times commands side by side in interleaved rounds: each round runs every
command once, in an order that turns from round to round, so that a change of
the machine's load lands on all of them alike. Reports per command the fastest
and the median time, and per pair the minimum and the median of the per-round
ratios.

As a program: interleaved.py ROUNDS DIR NAME=COMMAND ... prints one line a
round, "NAME SECONDS" for each command, the commands run in DIR with standard
output and error thrown away (a COMMAND is split on blanks).
"""
import importlib.machinery
import importlib.util
import os
import resource
import statistics
import subprocess
import sys
import time


def script_module(name):
    """The script `name` of this folder (a file without .py) as a module."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    loader = importlib.machinery.SourceFileLoader(name.replace("-", "_"), path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def run_once(argv, cwd, prepare=None):
    if prepare:
        prepare()
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def rounds(commands, count, cwd=None, prepare=None):
    """commands: {name: argv}. Returns {name: [seconds of each round]}."""
    return rounds_with_processor_time(commands, count, cwd, prepare)[0]


def rounds_with_processor_time(commands, count, cwd=None, prepare=None):
    """As rounds(), and the processor time (user and system) of each run:
    ({name: [seconds]}, {name: [processor seconds]})."""
    names = list(commands)
    times = {name: [] for name in names}
    processor = {name: [] for name in names}
    for r in range(count):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            times[name].append(run_once(commands[name], cwd, prepare))
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            processor[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return times, processor


def ratios(slow, fast, slow_base=None, fast_base=None):
    """Per-round ratios slow/fast (each net of its base run of the same round
    when given): (minimum, median)."""
    values = []
    for i in range(len(slow)):
        s = slow[i] - (slow_base[i] if slow_base else 0.0)
        f = fast[i] - (fast_base[i] if fast_base else 0.0)
        if f > 0:
            values.append(s / f)
    if not values:
        return float("nan"), float("nan")
    return min(values), statistics.median(values)


def summary(seconds):
    return min(seconds), statistics.median(seconds)


def main():
    count, cwd = int(sys.argv[1]), sys.argv[2]
    commands = {}
    for item in sys.argv[3:]:
        name, command = item.split("=", 1)
        commands[name] = command.split()
    times = rounds(commands, count, cwd)
    for r in range(count):
        print(" ".join(f"{name} {times[name][r]:.6f}" for name in commands))


if __name__ == "__main__":
    main()
