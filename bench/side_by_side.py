#!/usr/bin/env python3
"""Two builds of sqlindent side by side: the same files on the same processor
sets, their runs interleaved round by round, each timed by bench/copies from
its start to its exit.

    side_by_side.py --copies build/bench/bench/copies \\
        --tool before=/path/to/old/sqlindent --tool after=build/bench/sqlindent/sqlindent \\
        [--cpus 2,4,8,all] [--rounds 9] [--args "--rules sql"] FILE...

For every file and processor set it prints, per tool, the median wall time
of -j1 and of -jN (N the processors of the set, the least busy first as
bench/measure.py takes them; "all": every processor, default jobs), the speed-up over -j1 on the same processors, and the CPU
time of -jN.  -j1 runs on the same processors, the scheduler choosing one.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import Processors  # noqa: E402


def run_copy(copies, argv):
    """One run: wall and CPU seconds (user + system)."""
    out = subprocess.run([copies, "--", *argv], check=True, capture_output=True, text=True)
    first = json.loads(out.stdout.splitlines()[0])
    if first.get("status", 0) not in (0, 1):
        raise SystemExit("%s ended with %s" % (argv, first.get("status")))
    return first["seconds"], first["user"] + first["sys"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--copies", required=True)
    parser.add_argument("--tool", action="append", required=True, help="NAME=PATH")
    parser.add_argument("--cpus", default="2,4,8,all")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--args", default="")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    tools = [tuple(t.split("=", 1)) for t in args.tool]
    extra = args.args.split()
    # The least busy processors first, as bench/measure.py takes them.
    cpus = Processors()
    sets = []
    for item in args.cpus.split(","):
        if item == "all":
            sets.append(("all", cpus.allowed, None))
        elif int(item) <= len(cpus.allowed):
            sets.append((item, cpus.first(int(item)), int(item)))
    print("load average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("%-28s %-5s %-8s %9s %9s %8s %9s" % ("file", "cpus", "tool", "-j1 ms", "-jN ms",
                                                 "speedup", "CPU ms"))
    for path in args.files:
        for name, chosen, jobs in sets:
            mask = ",".join(str(c) for c in chosen)
            many = ["taskset", "-c", mask] if jobs else []
            times = {tool: ([], [], []) for tool, _ in tools}
            for round_ in range(args.rounds + 1):  # the first is a warm-up
                for tool, binary in tools:
                    j1 = run_copy(args.copies, many + [binary, *extra, "-j1", path])
                    jn = run_copy(args.copies, many + [binary, *extra] +
                                  (["-j%d" % jobs] if jobs else []) + [path])
                    if round_ > 0:
                        times[tool][0].append(j1[0])
                        times[tool][1].append(jn[0])
                        times[tool][2].append(jn[1])
            for tool, _ in tools:
                j1, jn, cpu = (statistics.median(v) for v in times[tool])
                print("%-28s %-5s %-8s %9.1f %9.1f %7.2fx %9.1f"
                      % (os.path.basename(path)[:28], name, tool, j1 * 1e3, jn * 1e3, j1 / jn,
                         cpu * 1e3))


if __name__ == "__main__":
    main()
