"""sqlindent under hostile conditions, run as a process on real files: output
far larger than the input, standard input left at an offset, files whose size
says nothing, read errors in the middle of a file, a small address space, a
temporary folder that cannot be written or that fills up, a CPU quota of
cgroup v1, one file named several times, hard links, settings that change
while the run waits, odd things named .editorconfig and paths longer than
PATH_MAX.  Whatever the workers, the tool does what one worker does.

Environment: SQLINDENT (the binary); SQLINDENT_FAIL_READ_LIBRARY (the
preloaded library that makes reading one file fail at an offset).
Run one group with: python3 hostile_test.py GroupName
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from cli_test import HOST, SIMPLE, SIMPLE_REINDENTED, SQLINDENT, run
from fault_test import FaultFolder, finish, start

# A few blocks of the tool's reading per worker, the longest line and the
# program itself: what peak memory may reach, whatever the size of a file.
BOUNDED = 16 << 20
# Text with an empty line between procedures, so that it is cut into pieces.
BLOCK = SIMPLE + b"\n"
TWO = b"begin\n  if a > 0 then\n    x := 1;\n  else\n    x := 2;\n  end if;\nend\n"


def peak(args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=None):
    """Runs the tool under GNU time: (exit status, peak resident bytes)."""
    with tempfile.NamedTemporaryFile(prefix="sqlindent-peak-") as report:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, SQLINDENT, *args],
                                cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                env=env, check=False)
        return result.returncode, int(report.read().split()[-1]) * 1024, result.stderr


def first_difference(got, expected):
    """Where two outputs part, told briefly: a diff of megabytes takes
    unittest minutes to print."""
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    return "%d bytes against %d expected, differing from byte %d: %r against %r" % (
        len(got), len(expected), at, got[at:at + 60], expected[at:at + 60])


class HostileFolder(FaultFolder):
    def assert_bytes(self, got, expected):
        self.assertTrue(got == expected, first_difference(got, expected))

    def assert_output(self, result, expected):
        """(status, stdout, stderr) as expected; outputs compared briefly."""
        self.assertEqual((result[0], result[2]), (expected[0], expected[2]))
        self.assert_bytes(result[1], expected[1])


def usable_cores():
    return len(os.sched_getaffinity(0))


class Memory(HostileFolder):
    """Peak memory stays bounded by the longest line and a few blocks per
    worker, however large the output or unknown the size of the input."""

    def assert_bounded(self, args, stdin=subprocess.DEVNULL, statuses=(0, 1)):
        status, bytes_peak, stderr = peak(args, self.dir, stdin=stdin)
        self.assertIn(status, statuses, stderr)
        self.assertLess(bytes_peak, BOUNDED, "peak of %.1f MiB" % (bytes_peak / (1 << 20)))

    def test_output_far_larger_than_the_input(self):
        # 7,000 nested blocks: 42 KB in, 98 MB out, the longest line 28 KB.
        nested = b"BEGIN\n" * 7000
        for i in range(8):
            self.write("n%d.sql" % i, nested)
        copies = ["n%d.sql" % i for i in range(8)]
        cases = [["-j1", "n0.sql"], ["n0.sql"], ["-j8", "n0.sql"], ["--diff", "n0.sql"],
                 ["--check", "-j1", *copies], ["--check", "-j8", *copies], ["-j8", *copies[:2]],
                 ["-i", "n1.sql"]]
        for args in cases:
            with self.subTest(args=args):
                self.assert_bounded(args)
        # The run had the right output at all.
        self.assert_bytes(self.read("n1.sql"), b"".join(b" " * 4 * i + b"BEGIN\n" for i in range(7000)))

    def test_regular_file_whose_size_reads_zero(self):
        # /proc/PID/smaps of a process with many mappings: some 23 MB that a
        # stat gives as 0 bytes.
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import mmap, sys\n"
             "maps = [mmap.mmap(-1, 4096, prot=mmap.PROT_READ | (i % 2) * mmap.PROT_WRITE)\n"
             "        for i in range(30000)]\n"
             "print(flush=True)\n"
             "sys.stdin.read()\n"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            holder.stdout.readline()
            smaps = "/proc/%d/smaps" % holder.pid
            self.assertEqual(os.stat(smaps).st_size, 0)
            with open(smaps, "rb") as f:
                self.assertGreater(len(f.read()), 16 << 20)
            for jobs in ("1", "2", "8"):
                with self.subTest(jobs=jobs):
                    self.assert_bounded(["-j", jobs, smaps], statuses=(0,))
                    with open(smaps, "rb") as f:
                        self.assert_bounded(["-j", jobs], stdin=f, statuses=(0,))
        finally:
            holder.stdin.close()
            holder.wait()


class StandardInputAtAnOffset(HostileFolder):
    """Standard input that is a regular file opened at an offset: read from
    there, and left where reading to the end leaves it, as cat does."""

    def test_offset_is_taken_and_left_at_the_end(self):
        text = BLOCK * 3000
        self.write("f.sql", text)
        env = dict(os.environ, SQLINDENT_BLOCK_SIZE="4096")  # many pieces
        first_line = len(b"begin\n")
        for args in ([], ["-"], ["--check"], ["--diff"]):
            for offset in (0, first_line, 10000):
                expected = run(["-j1", *args], stdin=text[offset:], defaults=True)
                for jobs in ("1", "4"):
                    with self.subTest(args=args, offset=offset, jobs=jobs):
                        with open(self.path("f.sql"), "rb") as f:
                            os.lseek(f.fileno(), offset, os.SEEK_SET)
                            result = subprocess.run([SQLINDENT, "-j", jobs, *args], stdin=f,
                                                    capture_output=True, env=env, check=False)
                            left_at = os.lseek(f.fileno(), 0, os.SEEK_CUR)
                        self.assert_output(
                            (result.returncode, without_times(result.stdout), result.stderr),
                            (expected.returncode, without_times(expected.stdout), b""))
                        self.assertEqual(left_at, len(text))


def without_times(output):
    """Diff headers without their time stamps."""
    return b"\n".join(line.split(b"\t")[0] if line.startswith((b"--- ", b"+++ ")) else line
                      for line in output.split(b"\n"))


class ReadError(HostileFolder):
    """Reading fails with EIO in the middle of a file: every whole line before
    the failure is written, the same bytes whatever the workers."""

    def test_input_output_error_in_the_middle(self):
        library = os.environ.get("SQLINDENT_FAIL_READ_LIBRARY")
        if not library:
            self.skipTest("SQLINDENT_FAIL_READ_LIBRARY is not set")
        text = BLOCK * 11000
        self.write("e.sql", text)
        info = os.stat(self.path("e.sql"))
        for bad in (300001, 64 * 1024, 5 * 64 * 1024 + 17):
            whole = text[:text.rindex(b"\n", 0, bad) + 1]
            expected = run(["-j1"], stdin=whole, defaults=True).stdout
            env = dict(os.environ, LD_PRELOAD=library,
                       SQLINDENT_FAIL_READ="%d:%d:%d" % (info.st_dev, info.st_ino, bad))
            for jobs in ("1", "2", "8"):
                with self.subTest(offset=bad, jobs=jobs):
                    result = finish(start(["-j", jobs, "e.sql"], self.dir, env=env))
                    self.assert_output(result, (2, expected, b"sqlindent: e.sql: Input/output error\n"))
                with self.subTest(offset=bad, jobs=jobs, mode="-i"):
                    result = finish(start(["-j", jobs, "-i", "e.sql"], self.dir, env=env))
                    self.assertEqual(result, (2, b"", b"sqlindent: e.sql: Input/output error\n"))
                    self.assert_bytes(self.read("e.sql"), text)
                    self.assertEqual(self.temporaries(), [])


class AddressSpace(HostileFolder):
    """Under a limit of the address space (ulimit -v) that one worker works
    in, the default workers work too, with the same output."""

    # From a little more than one worker takes to far more than the workers
    # of many cores take.
    LIMITS = (8, 12, 16, 24, 32, 48, 64, 128, 256, 512)

    def test_default_jobs_under_a_memory_limit(self):
        big = BLOCK * 20000  # about 1 MB: many pieces
        self.write("big.sql", big)
        self.write("big2.sql", big)
        for i in range(6):
            self.write("s%d.sql" % i, SIMPLE * 300)
        small = ["s%d.sql" % i for i in range(6)]
        for args in (["big.sql"], ["big.sql", "big2.sql"], ["--check", *small, "big.sql"]):
            with self.subTest(args=args):
                for megabytes in self.LIMITS:
                    limit = [(resource.RLIMIT_AS, megabytes << 20)]
                    alone = finish(start(["-j1", *args], self.dir, limits=limit))
                    if alone[0] in (0, 1):
                        self.assert_output(finish(start(args, self.dir, limits=limit)), alone)

    def test_in_place_under_a_memory_limit(self):
        names = ["f%d.sql" % i for i in range(4)]
        for megabytes in self.LIMITS:
            limit = [(resource.RLIMIT_AS, megabytes << 20)]
            for name in names:
                self.write(name, BLOCK * 5000)
            if finish(start(["-j1", "-i", names[0]], self.dir, limits=limit)) != (0, b"", b""):
                continue
            with self.subTest(megabytes=megabytes):
                self.assertEqual(finish(start(["-i", *names], self.dir, limits=limit)), (0, b"", b""))
                for name in names:
                    self.assert_bytes(self.read(name), (SIMPLE_REINDENTED + b"\n") * 5000)


class ReadOnlyTemporaryFolder(HostileFolder):
    """A temporary folder that cannot be written to: output that cannot be
    spooled waits for its turn and goes straight to the output."""

    def read_only_prefix(self, folder):
        """A command prefix under which `folder` cannot be written to: a
        read-only mount over it in a mount namespace of its own, else the
        folder's permissions without the right to override them."""
        mount = ["unshare", "-m", "sh", "-c",
                 'mount --make-rprivate / && mount -t tmpfs -o ro tmpfs "$0" && exec "$@"', folder]
        probe = subprocess.run([*mount, "touch", os.path.join(folder, "probe")],
                               capture_output=True, check=False,
                               env=dict(os.environ, LC_ALL="C"))
        if probe.returncode != 0 and b"Read-only file system" in probe.stderr:
            return mount
        os.chmod(folder, 0o555)
        return self.unprivileged(folder, probe="touch " + os.path.join(folder, "probe"))

    SIZE = 8 << 20  # of each file

    def scratch_prefix(self, folder):
        return self.read_only_prefix(folder)

    def test_files_wait_for_their_turn(self):
        count = self.SIZE // len(BLOCK)
        names = ["a.sql", "b.sql", "c.sql"]
        for name in names:
            self.write(name, BLOCK * count)
        os.mkdir(self.path("tmp"))
        prefix = self.scratch_prefix(self.path("tmp"))
        env = dict(os.environ, TMPDIR=self.path("tmp"))
        for jobs, files in (("2", names[:2]), ("3", names)):
            with self.subTest(jobs=jobs):
                result = finish(start(["-j", jobs, *files], self.dir, wrapper=prefix, env=env))
                self.assert_output(result, (0, (SIMPLE_REINDENTED + b"\n") * count * len(files), b""))


class FullTemporaryFolder(ReadOnlyTemporaryFolder):
    """A temporary folder on a small file system that fills up: output whose
    spool fills it waits for its turn and goes straight to the output, as
    output that cannot be spooled at all does."""

    SIZE = 4 << 20

    def scratch_prefix(self, folder):
        """A tmpfs of 1 MiB over `folder`, in a mount namespace of its own."""
        mount = ["unshare", "-m", "sh", "-c",
                 'mount --make-rprivate / && mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"', folder]
        probe = subprocess.run([*mount, "sh", "-c", 'head -c 2000000 /dev/zero > "$0/fill"', folder],
                               capture_output=True, check=False, env=dict(os.environ, LC_ALL="C"))
        if b"No space left on device" not in probe.stderr:
            self.skipTest("no small file system can be mounted here: %s" % probe.stderr.decode())
        return mount


class CpuQuota(HostileFolder):
    """A CPU quota of cgroup v1 (cpu.cfs_quota_us over cpu.cfs_period_us)
    bounds the workers as cgroup v2's cpu.max does."""

    V1 = "/sys/fs/cgroup/cpu"

    def setUp(self):
        super().setUp()
        if usable_cores() < 2:
            self.skipTest("one core: no quota can lower the workers")
        if not os.path.isfile(os.path.join(self.V1, "cpu.cfs_quota_us")):
            self.skipTest("no cgroup v1 cpu controller mounted at %s" % self.V1)
        self.groups = []
        try:
            self.group = self.make_group(self.V1)
        except OSError as error:
            self.skipTest("cannot make a cgroup v1 cpu group: %s" % error)

    def tearDown(self):
        for group in reversed(self.groups):
            os.rmdir(group)
        super().tearDown()

    def make_group(self, parent):
        group = tempfile.mkdtemp(prefix="sqlindent-test-", dir=parent)  # mkdir makes a cgroup
        self.groups.append(group)
        return group

    @staticmethod
    def set_quota(group, quota, period=100000):
        with open(os.path.join(group, "cpu.cfs_period_us"), "w") as f:
            f.write(str(period))
        with open(os.path.join(group, "cpu.cfs_quota_us"), "w") as f:
            f.write(str(quota))

    def threads_in(self, group, args):
        """The threads of the tool, re-indenting standard input in the cgroup
        `group`, once its first output has come."""
        def enter():
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

        # The host rules, whose pieces the workers take up side by side.
        process = subprocess.Popen([SQLINDENT, *HOST, *args], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=enter)
        text = BLOCK * 5000
        writer = threading.Thread(target=process.stdin.write, args=(text,))
        writer.start()
        # Output comes once the first pieces are done: the workers are up.
        first = process.stdout.read(1)
        threads = len(os.listdir("/proc/%d/task" % process.pid))
        with open("/proc/%d/cgroup" % process.pid) as f:
            joined = f.read()
        rest = []
        reader = threading.Thread(target=lambda: rest.append(process.stdout.read()))
        reader.start()
        writer.join()
        process.stdin.close()
        reader.join()
        process.wait()
        self.assertIn(":/%s\n" % os.path.relpath(group, self.V1), joined)
        self.assert_output((process.returncode, first + rest[0], process.stderr.read()),
                           (0, (SIMPLE_REINDENTED + b"\n") * 5000, b""))
        return threads

    def test_quota_of_one_core(self):
        one_worker = self.threads_in(self.group, ["-j1"])
        # The measure sees the workers where there is no quota.
        self.assertGreater(self.threads_in(self.group, []), one_worker)
        inner = self.make_group(self.group)
        cases = [
            ("one core", self.group, 100000, 100000, self.group),
            ("half a core", self.group, 50000, 100000, self.group),
            ("a short period", self.group, 20000, 20000, self.group),
            ("on the cgroup above", self.group, 100000, 100000, inner),
        ]
        for what, quota_group, quota, period, run_in in cases:
            with self.subTest(what):
                self.set_quota(quota_group, quota, period)
                self.assertEqual(self.threads_in(run_in, []), one_worker)
                self.assertEqual(self.threads_in(run_in, ["-j8"]), one_worker)
                self.set_quota(quota_group, -1)


class SameFileNamedAgain(HostileFolder):
    """One file named several times (by links, by other spellings of its
    path) under -i: re-indented once, as with one worker, with no message."""

    def test_same_file_under_several_names(self):
        text = BLOCK * 200
        os.makedirs(self.path("sub"))
        os.symlink("x.sql", self.path("l.sql"))
        names = ["x.sql", "x.sql", "./x.sql", "l.sql", self.path("x.sql"), "sub/../x.sql"]
        for jobs in ("1", "8"):
            for attempt in range(3):
                with self.subTest(jobs=jobs, attempt=attempt):
                    self.write("x.sql", text)
                    self.write("y.sql", text)
                    result = finish(start(["-j", jobs, "-i", *names, "y.sql"], self.dir))
                    self.assertEqual(result, (0, b"", b""))
                    self.assertEqual(self.read("x.sql"), (SIMPLE_REINDENTED + b"\n") * 200)
                    self.assertEqual(self.read("y.sql"), (SIMPLE_REINDENTED + b"\n") * 200)
                    self.assertTrue(os.path.islink(self.path("l.sql")))
                    self.assertEqual(self.temporaries(), [])


class HardLinks(HostileFolder):
    """A file of several names (hard links) is rewritten in place through
    them all: re-indented once, whatever name or order it is given in, and
    one file still, under every name."""

    def test_links_stay_one_file(self):
        text = BLOCK * 200
        expected = (SIMPLE_REINDENTED + b"\n") * 200
        cases = [
            # [names given to -i], with f.sql, hard.sql and far/other.sql one file
            ["hard.sql", "f.sql"],
            ["f.sql", "hard.sql"],
            ["f.sql"],
            ["far/other.sql", "y.sql", "hard.sql"],
        ]
        os.makedirs(self.path("far"))
        for jobs in ("1", "4"):
            for names in cases:
                with self.subTest(jobs=jobs, names=names):
                    for name in ("f.sql", "hard.sql", "far/other.sql"):
                        if os.path.lexists(self.path(name)):
                            os.unlink(self.path(name))
                    self.write("f.sql", text)
                    os.link(self.path("f.sql"), self.path("hard.sql"))
                    os.link(self.path("f.sql"), self.path("far/other.sql"))
                    os.chmod(self.path("f.sql"), 0o640)
                    self.write("y.sql", text)
                    inode = os.stat(self.path("f.sql")).st_ino
                    self.assertEqual(finish(start(["-j", jobs, "-i", *names], self.dir)), (0, b"", b""))
                    for name in ("f.sql", "hard.sql", "far/other.sql"):
                        self.assertEqual(os.stat(self.path(name)).st_ino, inode, name)
                        self.assertEqual(os.stat(self.path(name)).st_nlink, 3, name)
                        self.assertEqual(self.read(name), expected, name)
                    self.assertEqual(os.stat(self.path("f.sql")).st_mode & 0o777, 0o640)
                    self.assertEqual(finish(start(["--check", "f.sql", "hard.sql"], self.dir))[0], 0)
                    self.assertEqual(self.temporaries(), [])

    def test_shrinking_and_growing_in_place(self):
        # Written through, the file is cut to its new length either way.
        for before, after in ((b"begin\n" + b"            x;\n" * 3000 + b"end\n",
                               b"begin\n" + b"    x;\n" * 3000 + b"end\n"),
                              (b"begin\n" + b"x;\n" * 3000 + b"end\n",
                               b"begin\n" + b"    x;\n" * 3000 + b"end\n")):
            self.write("f.sql", before)
            if not os.path.exists(self.path("g.sql")):
                os.link(self.path("f.sql"), self.path("g.sql"))
            self.assertEqual(finish(start(["-i", "g.sql"], self.dir)), (0, b"", b""))
            self.assertEqual(self.read("f.sql"), after)


class OddSettingsFiles(HostileFolder):
    """A folder, or a link that loops, named .editorconfig is no settings
    file: absent, as for Debian's editorconfig command.  A named pipe or a
    device so named stays an error."""

    def test_folder_and_looping_link_are_absent(self):
        self.write(".editorconfig", b"root = true\n[*]\nindent_size = 2\n")
        names = ["a.sql", "sub/deep/f.sql", "z.sql"]

        def loop_of_two(path):
            os.symlink(path + ".other", path)
            os.symlink(path, path + ".other")

        cases = [
            ("folder", os.mkdir),
            ("link to itself", lambda p: os.symlink(os.path.basename(p), p)),
            ("loop of two links", loop_of_two),
        ]
        for where in ("sub/.editorconfig", "sub/deep/.editorconfig"):
            for what, make in cases:
                for jobs in ("1", "3"):
                    with self.subTest(what=what, where=where, jobs=jobs):
                        for name in names:
                            self.write(name, SIMPLE)
                        make(self.path(where))
                        try:
                            result = finish(start(["-j", jobs, "-i", *names], self.dir))
                        finally:
                            for leftover in (where, where + ".other"):
                                if os.path.islink(self.path(leftover)):
                                    os.unlink(self.path(leftover))
                                elif os.path.isdir(self.path(leftover)):
                                    os.rmdir(self.path(leftover))
                        self.assertEqual(result, (0, b"", b""))
                        for name in names:
                            self.assertEqual(self.read(name), TWO, name)

    def test_pipe_and_device_stay_errors(self):
        self.write("sub/f.sql", SIMPLE)
        cases = [("named pipe", os.mkfifo), ("device", lambda p: os.symlink("/dev/null", p))]
        for what, make in cases:
            with self.subTest(what):
                make(self.path("sub/.editorconfig"))
                result = finish(start(["sub/f.sql"], self.dir))
                os.unlink(self.path("sub/.editorconfig"))
                self.assertEqual(result, (2, b"", b"sqlindent: sub/f.sql: %s: not a regular file\n"
                                          % self.path("sub/.editorconfig").encode()))


class SettingsChangedWhileWaiting(HostileFolder):
    """A run that waits on a named pipe while a settings file is made, or
    while its working folder is renamed, gives the files after the pipe the
    settings they have then."""

    def run_around_pipe(self, cwd, change):
        """sqlindent -j1 a.sql pipe b.sql in `cwd`; `change` is made while it
        waits on the pipe.  Its (status, output, messages)."""
        os.mkfifo(os.path.join(cwd, "pipe"))
        process = start(["-j1", "a.sql", "pipe", "b.sql"], cwd)
        with open(os.path.join(cwd, "pipe"), "wb") as pipe:  # open once the tool reads it
            change()
            time.sleep(0.3)
            pipe.write(SIMPLE)
        return finish(process)

    def test_settings_file_made_while_waiting(self):
        # No settings file above the files at first (the folder's own is
        # taken away; none is expected above the temporary folder).
        os.unlink(self.path(".editorconfig"))
        self.write("a.sql", SIMPLE)
        self.write("b.sql", SIMPLE)
        result = self.run_around_pipe(self.dir, lambda: self.write(
            ".editorconfig", b"root = true\n[*.sql]\nindent_size = 2\n"))
        self.assertEqual(result, (0, SIMPLE_REINDENTED * 2 + run(["--indent", "2"], SIMPLE).stdout, b""))

    def test_working_folder_renamed_while_waiting(self):
        os.unlink(self.path(".editorconfig"))
        os.mkdir(self.path("x"))
        self.write("x/.editorconfig", b"root = true\n[*.sql]\nindent_size = 2\n")
        self.write("x/a.sql", SIMPLE)
        self.write("x/b.sql", SIMPLE)
        result = self.run_around_pipe(self.path("x"), lambda: os.rename(self.path("x"), self.path("y")))
        # (the pipe's name matches no [*.sql]: it has the defaults)
        two = run(["--indent", "2"], SIMPLE).stdout
        self.assertEqual(result, (0, two + SIMPLE_REINDENTED + two, b""))


class LongPath(HostileFolder):
    """A file whose full path is longer than PATH_MAX, named by a short path
    from a folder deep down: printed with its settings; -i re-indents it or
    refuses with a clear message and the original intact."""

    def setUp(self):
        super().setUp()
        self.write(".editorconfig", b"root = true\n[*.sql]\nindent_size = 2\n")
        # Folders of 200 bytes, 25 deep: a path of more than 5,000 bytes,
        # made one step at a time (no system call takes the whole path).
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        for i in range(25):
            name = "%03d" % i + "d" * 197
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        self.deep = fd
        self.write_deep("f.sql", SIMPLE)

    def tearDown(self):
        # By descriptors, as no path reaches the depths.
        os.close(self.deep)
        shutil.rmtree(os.path.join(self.dir, "000" + "d" * 197))
        super().tearDown()

    def write_deep(self, name, data):
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=self.deep)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def read_deep(self, name):
        with os.fdopen(os.open(name, os.O_RDONLY, dir_fd=self.deep), "rb") as f:
            return f.read()

    def in_deep(self, args):
        process = subprocess.Popen([SQLINDENT, *args], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: os.fchdir(self.deep), pass_fds=(self.deep,))
        return finish(process)

    def test_path_longer_than_path_max(self):
        self.assertGreater(len(self.dir) + 25 * 201, os.pathconf("/", "PC_PATH_MAX"))
        cases = [
            (["f.sql"], 0, TWO),
            (["--check", "f.sql"], 1, b"f.sql\n"),
            (["-j4", "f.sql", "f.sql"], 0, TWO * 2),
        ]
        for args, status, stdout in cases:
            with self.subTest(args=args):
                self.assertEqual(self.in_deep(args), (status, stdout, b""))
        diff = self.in_deep(["--diff", "f.sql"])
        self.assertEqual((diff[0], diff[2]), (1, b""))
        self.assertIn(b"\n+  if a > 0 then\n", diff[1])

        status, stdout, stderr = self.in_deep(["-i", "f.sql"])
        if status == 0:
            self.assertEqual((stdout, stderr, self.read_deep("f.sql")), (b"", b"", TWO))
        else:
            # A refusal names the file and why, and the settings were found.
            self.assertEqual((status, stdout), (2, b""))
            self.assertTrue(stderr.startswith(b"sqlindent: f.sql: "), stderr)
            self.assertNotIn(b".editorconfig", stderr)
            self.assertEqual(self.read_deep("f.sql"), SIMPLE)
        self.assertEqual(sorted(os.listdir(self.deep)), ["f.sql"])

    def test_settings_file_deep_down(self):
        # Its settings are used, or the file is refused for them: never the
        # settings from above it without a word.
        self.write_deep(".editorconfig", b"[*.sql]\nindent_size = 3\n")
        three = b"begin\n   if a > 0 then\n      x := 1;\n   else\n      x := 2;\n   end if;\nend\n"
        status, stdout, stderr = self.in_deep(["f.sql"])
        if status == 0:
            self.assertEqual((stdout, stderr), (three, b""))
        else:
            self.assertEqual((status, stdout), (2, b""))
            self.assertRegex(stderr, rb"^sqlindent: f\.sql: .*\.editorconfig: File name too long\n$")


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=1, argv=sys.argv)
