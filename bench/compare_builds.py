#!/usr/bin/env python3
"""Compare the benchmarks of two builds of the library, run alternately.

    bench/compare_builds.py OLD/response_bench NEW/response_bench [--filter REGEX] [--rounds N]

Runs both binaries ROUNDS times, alternating (old, new, old, new, ...), each
on one core (taskset -c CORE) when taskset exists, and prints for every
benchmark both medians of its real time and their ratio new / old.  Ratios
within one run of the machine: absolute times move with its load.
"""
import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile


STANDARD = {"family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
            "iterations", "real_time", "cpu_time"}


def run(binary, flt, core):
    # Results through a file: some benchmarks print notes of their own.
    with tempfile.NamedTemporaryFile(suffix=".json") as f:
        cmd = [binary, "--benchmark_out_format=json", "--benchmark_out=" + f.name, "--benchmark_filter=" + flt]
        if core is not None and shutil.which("taskset"):
            cmd = ["taskset", "-c", str(core)] + cmd
        subprocess.run(cmd, check=True, capture_output=True, text=True)
        out = json.load(f)
    res = {}
    for b in out["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        res[b["name"]] = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
        # The benchmark's own counters (first_ms, rest_ms, bytes held, ...).
        for k, v in b.items():
            if k not in STANDARD and isinstance(v, (int, float)) and not isinstance(v, bool):
                res[b["name"] + ":" + k] = v
    return res


def main():
    p = argparse.ArgumentParser()
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--filter", default=".")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--core", type=int, default=None)
    a = p.parse_args()
    old, new = {}, {}
    for _ in range(a.rounds):
        for binary, acc in ((a.old, old), (a.new, new)):
            for k, v in run(binary, a.filter, a.core).items():
                acc.setdefault(k, []).append(v)
    print(f"{'benchmark (real time in ns, or counter)':60s} {'old':>14s} {'new':>14s} {'new/old':>8s}")
    for k in old:
        if k not in new:
            continue
        o, n = statistics.median(old[k]), statistics.median(new[k])
        ratio = f"{n / o:8.3f}" if o else "       -"
        print(f"{k:60s} {o:14.1f} {n:14.1f} {ratio}")
    missing = sorted(set(old) ^ set(new))
    if missing:
        print("in one build only:", ", ".join(missing), file=sys.stderr)


if __name__ == "__main__":
    main()
