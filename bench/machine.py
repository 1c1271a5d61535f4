"""What bench/measure.py and bench/lsp_measure.py share: which processors to
run on, and timing programs with bench/copies.

Single-threaded runs go to one processor that takes no disk interrupts (as
/proc/interrupts counts them) and was the least busy over a short look at
/proc/stat; sets of N processors are the first N in that order, so the
processors taking disk interrupts come last.
"""

import json
import os
import platform
import re
import subprocess
import time


class Failure(Exception):
    pass


VIRTUAL_DISKS = re.compile(r"(loop|ram|zram|dm-|md|nbd|sr)\d")
PCI_ADDRESS = re.compile(r"[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\.[0-7]")


def disk_controllers():
    """The PCI addresses of the controllers behind the block devices that
    have a device (not loop, zram, device-mapper and such)."""
    addresses = set()
    try:
        names = os.listdir("/sys/block")
    except OSError:
        return addresses
    for name in names:
        if VIRTUAL_DISKS.match(name):
            continue
        device = os.path.join("/sys/block", name, "device")
        if not os.path.exists(device):
            continue
        parts = os.path.realpath(device).split("/")
        found = [part for part in parts if PCI_ADDRESS.fullmatch(part)]
        if found:
            addresses.add(found[-1])
    return addresses


def disk_interrupts():
    """{cpu: interrupts taken so far for the disk controllers}."""
    counts = {}
    controllers = disk_controllers()
    if not controllers:
        return counts
    try:
        with open("/proc/interrupts") as f:
            cpus = [int(name[3:]) for name in f.readline().split() if name.startswith("CPU")]
            for line in f:
                fields = line.split()
                if not fields or not fields[0].rstrip(":").isdigit():
                    continue
                description = " ".join(fields[1 + len(cpus):])
                if not any(address in description for address in controllers):
                    continue
                for cpu, count in zip(cpus, fields[1:1 + len(cpus)]):
                    counts[cpu] = counts.get(cpu, 0) + int(count)
    except (OSError, ValueError):
        return {}
    return counts


def busy_times():
    """{cpu: clock ticks not idle so far}, from /proc/stat."""
    busy = {}
    with open("/proc/stat") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0].startswith("cpu") and fields[0] != "cpu":
                ticks = [int(v) for v in fields[1:]]
                busy[int(fields[0][3:])] = sum(ticks) - ticks[3] - ticks[4]  # less idle, iowait
    return busy


class Processors:
    """The processors this process may use, in the order runs take them."""

    def __init__(self, look=0.25):
        self.allowed = sorted(os.sched_getaffinity(0))
        interrupts = disk_interrupts()
        most = max((interrupts.get(cpu, 0) for cpu in self.allowed), default=0)
        # A processor that takes a tenth of the most any takes counts as one
        # that takes them; with multi-queue disks that may be every one.
        self.disk = sorted(cpu for cpu in self.allowed
                           if most > 0 and interrupts.get(cpu, 0) * 10 >= most)
        before = busy_times()
        time.sleep(look)
        after = busy_times()
        self.busy = {cpu: after.get(cpu, 0) - before.get(cpu, 0) for cpu in self.allowed}
        self.order = sorted(self.allowed, key=lambda cpu: (cpu in self.disk, self.busy[cpu], cpu))
        self.single = self.order[0]

    def first(self, count):
        return sorted(self.order[:count])

    def describe(self):
        disk = ("disk interrupts on CPU %s" % ",".join(map(str, self.disk))
                if self.disk else "no disk interrupts counted")
        return "single-threaded runs on CPU %d (%s)" % (self.single, disk)


class Copies:
    """Runs bench/copies: commands at once, each timed from its own start to
    its own exit."""

    def __init__(self, build):
        self.binary = os.path.join(build, "bench", "copies")

    def run(self, commands, cpus=None, staggered=False, threads=False, expect=0):
        """Returns ([per copy {seconds, cpu, user, sys, maxrss_kib, threads?}],
        makespan seconds).  cpus: the processors the copies may use (None:
        every one this process may use)."""
        argv = [self.binary]
        if staggered:
            argv.append("--staggered")
        if threads:
            argv.append("--threads")
        argv.append("--")
        for i, command in enumerate(commands):
            if i:
                argv.append("--then")
            argv += command
        saved = os.sched_getaffinity(0)
        try:
            if cpus is not None:
                os.sched_setaffinity(0, set(cpus))
            result = subprocess.run(argv, stdout=subprocess.PIPE, check=False)
        finally:
            os.sched_setaffinity(0, saved)
        if result.returncode != 0:
            raise Failure("%s ended with status %d" % (" ".join(argv[:8]), result.returncode))
        lines = [json.loads(line) for line in result.stdout.decode().splitlines()]
        runs, makespan = lines[:-1], lines[-1]["makespan"]
        for command, copy in zip(commands, runs):
            if copy["status"] != expect:
                raise Failure("%s ended with status %d" % (" ".join(command), copy["status"]))
            copy["cpu"] = copy["user"] + copy["sys"]
        return runs, makespan

    def one(self, command, cpus=None, expect=0):
        """One run of one command: {seconds, cpu, maxrss_kib, ...}."""
        return self.run([command], cpus, expect=expect)[0][0]


def load_average():
    """The last minute's load average: other work on the processors."""
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def machine():
    model = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0))
    libc = os.confstr("CS_GNU_LIBC_VERSION") if "CS_GNU_LIBC_VERSION" in os.confstr_names else "?"
    return "%s, %d cores (%d usable); Linux %s; %s" % (model, cores, usable, platform.release(), libc)
