#!/usr/bin/env python3
"""Per-thread CPU and off-CPU time of one run of a program, from the
scheduler's own events (perf sched record, then perf sched timehist).

    offcpu.py [--name sqlindent] -- PROGRAM ARG...

Prints, for each thread of the program (name containing --name), its time
on a processor, its time asleep (waiting for an event: a lock, a condition,
a page) and its time runnable but not running (scheduling delay), in
milliseconds, and the sums over the worker threads.  The program's output
goes to /dev/null.  Needs perf and the right to record scheduler events.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

ROW = re.compile(r"^\s*[\d.]+\s+\[\d+\]\s+(.+?)\[(\d+)(?:/(\d+))?\]\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="sqlindent")
    parser.add_argument("argv", nargs="+")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "sched.data")
        with open(os.devnull, "wb") as sink:
            subprocess.run(["perf", "sched", "record", "-o", data, "--", *args.argv], check=True,
                           stdout=sink, stderr=subprocess.DEVNULL)
        out = subprocess.run(["perf", "sched", "timehist", "-i", data], check=True,
                             capture_output=True, text=True).stdout
    totals = collections.OrderedDict()
    for line in out.splitlines():
        match = ROW.match(line)
        if not match or args.name not in match.group(1):
            continue
        tid = int(match.group(2))
        row = totals.setdefault(tid, [0.0, 0.0, 0.0])
        row[0] += float(match.group(6))  # run time
        row[1] += float(match.group(4))  # wait time: asleep before this run
        row[2] += float(match.group(5))  # scheduling delay before this run
    print("%-10s %10s %10s %10s" % ("thread", "CPU ms", "asleep ms", "delay ms"))
    for i, (tid, (run, wait, delay)) in enumerate(totals.items()):
        print("%-10s %10.1f %10.1f %10.1f" % ("main" if i == 0 else "t%d" % i, run, wait, delay))
    others = list(totals.values())[1:]
    if others:
        print("%-10s %10.1f %10.1f %10.1f" % ("others", sum(r[0] for r in others),
                                               sum(r[1] for r in others), sum(r[2] for r in others)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
