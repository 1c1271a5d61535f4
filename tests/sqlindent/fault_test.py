"""sqlindent under faults, run as a process on real files in a temporary folder:
a write that fails half-way, a kill in the middle of a rewrite, a read-only
folder, a file that disappears while the tool runs.  In each case every
original is either untouched or completely re-indented, and after an error
the tool saw, no temporary file is left and the file and reason are reported
with exit status 2.

Environment: SQLINDENT (the binary); SQLINDENT_FAULT_TEST_MB (size of the
file killed mid-rewrite, default 32).
Run one group with: python3 fault_test.py GroupName
"""

import contextlib
import fcntl
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

from cli_test import SIMPLE, SIMPLE_REINDENTED, SQLINDENT, Folder

DEADLINE = 20  # seconds; only reached when something hangs


def start(args, cwd, wrapper=(), file_size_limit=None, env=None, stdin=subprocess.DEVNULL):
    """Starts sqlindent; with a file-size limit as `ulimit -f` sets one (and
    SIGXFSZ at its default action, as a shell leaves it)."""
    def limit():
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, hard))

    return subprocess.Popen([*wrapper, SQLINDENT, *args], cwd=cwd, env=env,
                            stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE,
                            preexec_fn=limit if file_size_limit is not None else None)


def finish(process, stdin=None):
    stdout, stderr = process.communicate(stdin, timeout=DEADLINE)
    return process.returncode, stdout, stderr


class FaultFolder(Folder):
    def temporaries(self):
        """Temporary files of the tool anywhere in the folder."""
        return sorted(os.path.relpath(os.path.join(root, name), self.dir)
                      for root, _dirs, files in os.walk(self.dir)
                      for name in files if ".sqlindent-" in name)

    def write_around(self, names):
        """The files processed along with the faulty one: each needs work."""
        for name in names:
            self.write(name, SIMPLE)

    def assert_reindented(self, names):
        for name in names:
            self.assertEqual(self.read(name), SIMPLE_REINDENTED, name)


class WriteFails(FaultFolder):
    """A file-size limit stops the replacement half-way."""

    LIMIT = 64 * 1024

    def test_replacement_beyond_the_file_size_limit(self):
        cases = [
            # The first line changes: the re-indented lines hit the limit.
            ("big.sql", SIMPLE * 4000),
            # Only the last line changes: copying the unchanged start does.
            ("late.sql", SIMPLE_REINDENTED * 4000 + SIMPLE),
        ]
        for name, text in cases:
            self.assertGreater(len(text), self.LIMIT)
            for jobs in ("1", "3"):
                with self.subTest(file=name, jobs=jobs):
                    self.write(name, text)
                    self.write_around(["a.sql", "z.sql"])
                    result = finish(start(["-j", jobs, "-i", "a.sql", name, "z.sql"], self.dir,
                                          file_size_limit=self.LIMIT))
                    self.assertEqual(result, (2, b"", b"sqlindent: %s: File too large\n" % name.encode()))
                    self.assertEqual(self.read(name), text)
                    self.assert_reindented(["a.sql", "z.sql"])
                    self.assertEqual(self.temporaries(), [])

    def test_spooled_output_beyond_the_file_size_limit(self):
        # A file done while the one before it is still being written spools
        # its output, past the memory budget of the spools to a file under
        # TMPDIR; that file hits the limit.  Standard input, held open until
        # then, keeps the head of the output order.
        huge = SIMPLE * 100000
        self.write("huge.sql", huge)
        self.write("tmp/.keep", b"")
        env = dict(os.environ, TMPDIR=self.path("tmp"))
        process = start(["-j", "2", "-", "huge.sql"], self.dir, file_size_limit=self.LIMIT,
                        env=env, stdin=subprocess.PIPE)
        self.wait_for_spool(process, self.path("tmp"), self.LIMIT)
        status, stdout, stderr = finish(process, stdin=SIMPLE)
        # Standard input's output is there; none of the incomplete spool.
        self.assertEqual((status, stdout, stderr),
                         (2, SIMPLE_REINDENTED, b"sqlindent: huge.sql: temporary file: File too large\n"))
        self.assertEqual(os.listdir(self.path("tmp")), [".keep"])
        self.assertEqual(self.read("huge.sql"), huge)

    def wait_for_spool(self, process, folder, size):
        """Waits until the process holds a file in `folder` of `size` bytes."""
        deadline = time.monotonic() + DEADLINE
        fds = "/proc/%d/fd" % process.pid
        while True:
            self.assertIsNone(process.poll(), "the tool ended before it spooled")
            self.assertLess(time.monotonic(), deadline, "the tool never spooled")
            for fd in os.listdir(fds):
                with contextlib.suppress(OSError):
                    if (os.readlink(os.path.join(fds, fd)).startswith(folder + "/")
                            and os.stat(os.path.join(fds, fd)).st_size == size):
                        return
            time.sleep(0.001)


class Killed(FaultFolder):
    """SIGKILL in the middle of rewriting a large file in place."""

    def wait_for_temporary(self, process, size):
        """The temporary file once it holds `size` bytes, or None if the tool
        ended first."""
        deadline = time.monotonic() + DEADLINE
        while process.poll() is None and time.monotonic() < deadline:
            for name in self.temporaries():
                try:
                    if os.stat(self.path(name)).st_size >= size:
                        return name
                except FileNotFoundError:
                    pass
            time.sleep(0.0005)
        return None

    def test_original_is_whole_after_a_kill(self):
        megabytes = int(os.environ.get("SQLINDENT_FAULT_TEST_MB", "32"))
        count = megabytes * 1024 * 1024 // len(SIMPLE)
        text, right = SIMPLE * count, SIMPLE_REINDENTED * count
        self.write("big.sql", text)
        # Killed as soon as the replacement exists, and half way through
        # writing it.
        for fraction in (0, 1 / 2):
            with self.subTest(killed_at=fraction):
                process = start(["-i", "big.sql"], self.dir)
                temporary = self.wait_for_temporary(process, int(len(right) * fraction))
                self.assertIsNotNone(temporary, "the tool ended before the kill: make the file larger")
                process.kill()
                self.assertEqual(finish(process)[0], -signal.SIGKILL)
                # Killed before the rename: the original is untouched.  The
                # unfinished replacement is left (the tool never saw an
                # error) and holds the start of the new text.
                self.assertEqual(self.read("big.sql"), text)
                self.assertEqual(self.temporaries(), [temporary])
                written = self.read(temporary)
                self.assertLess(len(written), len(right))
                self.assertTrue(right.startswith(written))
                os.unlink(self.path(temporary))
        # Uninterrupted, the same run completes the file.
        self.assertEqual(finish(start(["-i", "big.sql"], self.dir)), (0, b"", b""))
        self.assertEqual(self.read("big.sql"), right)
        self.assertEqual(self.temporaries(), [])


class ReadOnlyFolder(FaultFolder):
    """No temporary file can be made beside the file."""

    # As root, folder permissions bind only a process without the capability
    # to override them: the tool then runs with it dropped.
    WITHOUT_OVERRIDE = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                        "--bounding-set=-dac_override,-dac_read_search"]

    def unprivileged(self, folder):
        """A command prefix under which `folder` cannot be written to."""
        wrapper = self.WITHOUT_OVERRIDE if os.geteuid() == 0 else []
        try:
            probe = subprocess.run([*wrapper, "sh", "-c", ": > probe"], cwd=folder,
                                   env=dict(os.environ, LC_ALL="C"), capture_output=True,
                                   check=False)
        except FileNotFoundError as error:
            self.skipTest("cannot drop the superuser's file access: %s" % error)
        if probe.returncode == 0:
            os.unlink(os.path.join(folder, "probe"))
            self.skipTest("a read-only folder can still be written to here")
        if b"Permission denied" not in probe.stderr:
            self.skipTest("cannot drop the superuser's file access: %s" % probe.stderr.decode())
        return wrapper

    def test_read_only_folder(self):
        self.write("ro/f.sql", SIMPLE)
        self.write("ro/same.sql", SIMPLE_REINDENTED)
        os.symlink("ro/f.sql", self.path("link.sql"))
        os.chmod(self.path("ro"), 0o555)
        wrapper = self.unprivileged(self.path("ro"))
        cases = [
            (["-i", "ro/f.sql"], 2, b"", b"sqlindent: ro/f.sql: Permission denied\n"),
            (["-i", "link.sql"], 2, b"", b"sqlindent: link.sql: Permission denied\n"),
            # Nothing to change: nothing to write, no error.
            (["-i", "ro/same.sql"], 0, b"", b""),
            # Reading needs no write access.
            (["--check", "ro/f.sql"], 1, b"a.sql\nro/f.sql\nz.sql\n", b""),
        ]
        for args, status, stdout, stderr in cases:
            for jobs in ("1", "3"):
                with self.subTest(args=args, jobs=jobs):
                    self.write_around(["a.sql", "z.sql"])
                    mode = args[:-1]
                    result = finish(start(["-j", jobs, *mode, "a.sql", args[-1], "z.sql"], self.dir,
                                          wrapper=wrapper))
                    self.assertEqual(result, (status, stdout, stderr))
                    self.assertEqual(self.read("ro/f.sql"), SIMPLE)
                    self.assertEqual(self.read("ro/same.sql"), SIMPLE_REINDENTED)
                    self.assertEqual(sorted(os.listdir(self.path("ro"))), ["f.sql", "same.sql"])
                    if mode == ["-i"]:
                        self.assert_reindented(["a.sql", "z.sql"])
                    self.assertEqual(self.temporaries(), [])


@contextlib.contextmanager
def blocked_opens(test, paths):
    """Holds a lease on each path: another process opening one of them waits
    in open() until the lease is given up at the end of the block.  Yields a
    function that waits until `process` is waiting on all of them."""
    previous = signal.signal(signal.SIGIO, signal.SIG_IGN)  # sent when a lease is broken
    fds = []
    try:
        for path in paths:
            fd = os.open(path, os.O_RDONLY)
            try:
                fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
            except OSError as error:
                os.close(fd)
                test.skipTest("file leases are not available here: %s" % error)
            fds.append(fd)

        def wait(process):
            deadline = time.monotonic() + DEADLINE
            while any(fcntl.fcntl(fd, fcntl.F_GETLEASE) == fcntl.F_WRLCK for fd in fds):
                test.assertIsNone(process.poll(), "the tool ended without opening the files")
                test.assertLess(time.monotonic(), deadline, "the tool never opened the files")
                time.sleep(0.001)

        yield wait
    finally:
        for fd in fds:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
            os.close(fd)
        signal.signal(signal.SIGIO, previous)


class Disappears(FaultFolder):
    """A file named on the command line is removed while the tool runs."""

    def test_file_removed_while_the_tool_runs(self):
        names = ["a.sql", "b.sql", "gone.sql", "z.sql"]
        kept = ["a.sql", "b.sql", "z.sql"]
        # The tool waits opening the files held; gone.sql is removed then.
        cases = [
            # Each worker waits on a file before gone.sql: none has reached it.
            (["-i"], ["a.sql"], b""),
            (["-i"], ["a.sql", "b.sql"], b""),
            ([], ["a.sql"], SIMPLE_REINDENTED * 3),
            ([], ["a.sql", "b.sql"], SIMPLE_REINDENTED * 3),
            (["--check"], ["a.sql"], b"a.sql\nb.sql\nz.sql\n"),
            (["--check"], ["a.sql", "b.sql"], b"a.sql\nb.sql\nz.sql\n"),
            # Removed once the tool has found it and is opening it: the
            # replacement must not bring it back.
            (["-i"], ["gone.sql"], b""),
        ]
        for mode, held, stdout in cases:
            jobs = str(len(held))  # one worker waiting on each file held
            with self.subTest(mode=mode, held=held):
                self.write_around(names)
                with blocked_opens(self, [self.path(n) for n in held]) as wait:
                    process = start(["-j", jobs, *mode, *names], self.dir)
                    wait(process)
                    os.unlink(self.path("gone.sql"))
                result = finish(process)
                self.assertEqual(result, (2, stdout, b"sqlindent: gone.sql: No such file or directory\n"))
                if mode == ["-i"]:
                    self.assert_reindented(kept)
                else:
                    self.assertEqual([self.read(n) for n in kept], [SIMPLE] * 3)
                self.assertFalse(os.path.exists(self.path("gone.sql")))
                self.assertEqual(self.temporaries(), [])


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=1, argv=sys.argv)
