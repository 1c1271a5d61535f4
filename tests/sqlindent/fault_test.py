"""sqlindent under faults, run as a process on real files in a temporary folder:
a write that fails half-way, a kill or a signal in the middle of a rewrite, a
file changed by someone else during its rewrite, a read-only folder, a file
that disappears while the tool runs, standard descriptors closed, settings
that cannot be read or are absurd, memory that runs out.  In each case every
original is either untouched or completely re-indented, and after an error
the tool saw, no temporary file is left and the file and reason are reported
with exit status 2.

Environment: SQLINDENT (the binary); SQLINDENT_FAULT_TEST_MB (size of the
file killed mid-rewrite, default 32); SQLINDENT_SANITIZED (set for a
sanitizer build); SQLINDENT_FAIL_CALLOC_LIBRARY (the preloaded library that
makes one size of calloc fail).
Run one group with: python3 fault_test.py GroupName
"""

import contextlib
import fcntl
import os
import resource
import signal
import subprocess
import sys
import threading
import time
import unittest

from cli_test import HOST, SIMPLE, SIMPLE_REINDENTED, SQLINDENT, Folder

DEADLINE = 20  # seconds; only reached when something hangs


def start(args, cwd, wrapper=(), file_size_limit=None, env=None, limits=(), stdin=subprocess.DEVNULL,
          stdout=subprocess.PIPE, closed=()):
    """Starts sqlindent; with a file-size limit as `ulimit -f` sets one (and
    SIGXFSZ at its default action, as a shell leaves it), with other
    (resource, soft limit) pairs as ulimit sets them, and with the standard
    descriptors `closed` closed (as `2>&-` does)."""
    limits = list(limits)
    if file_size_limit is not None:
        limits.append((resource.RLIMIT_FSIZE, file_size_limit))

    def prepare():
        for kind, soft in limits:
            resource.setrlimit(kind, (soft, resource.getrlimit(kind)[1]))
        # As a shell starts a command in the foreground.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_DFL)
        for fd in closed:
            os.close(fd)

    # The host rules: the library's request is what fails to allocate.
    return subprocess.Popen([*wrapper, SQLINDENT, *HOST, *args], cwd=cwd, env=env,
                            stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=prepare)


def finish(process):
    try:
        stdout, stderr = process.communicate(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError("the tool hung: killed after %d s" % DEADLINE) from None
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

    def wait_for_temporary(self, process, size, of="big.sql"):
        """The temporary file of the file `of` once it holds `size` bytes, or
        None if the tool ended first."""
        deadline = time.monotonic() + DEADLINE
        while process.poll() is None and time.monotonic() < deadline:
            for name in self.temporaries():
                if not name.startswith("." + of + ".sqlindent-"):
                    continue
                try:
                    if os.stat(self.path(name)).st_size >= size:
                        return name
                except FileNotFoundError:
                    pass
            time.sleep(0.0005)
        return None

    def big_file(self, name):
        """Writes a file large enough to be caught while it is rewritten;
        gives its text and the text re-indented."""
        megabytes = int(os.environ.get("SQLINDENT_FAULT_TEST_MB", "32"))
        count = megabytes * 1024 * 1024 // len(SIMPLE)
        self.write(name, SIMPLE * count)
        return SIMPLE * count, SIMPLE_REINDENTED * count

    def paused_rewrite(self, args):
        """Starts the tool and stops it (SIGSTOP) once its replacement
        exists and before it is renamed; gives the process and the name of
        the temporary file."""
        process = start(args, self.dir)
        temporary = self.wait_for_temporary(process, 0)
        self.assertIsNotNone(temporary, "the tool ended before the pause: make the file larger")
        os.kill(process.pid, signal.SIGSTOP)
        with open("/proc/%d/stat" % process.pid) as stat:
            while stat.read().split(")")[-1].split()[0] not in "Tt":
                time.sleep(0.0005)
                stat.seek(0)
        self.assertTrue(os.path.exists(self.path(temporary)),
                        "the tool renamed before the pause: make the file larger")
        return process, temporary

    # As root, folder permissions bind only a process without the capability
    # to override them: the tool then runs with it dropped.
    WITHOUT_OVERRIDE = ["setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                        "--bounding-set=-dac_override,-dac_read_search"]

    def unprivileged(self, folder, probe=": > probe"):
        """A command prefix under which file permissions bind: the shell
        command `probe` fails in `folder` with "Permission denied" (by
        default: the folder cannot be written to).  The test is skipped where
        no such prefix can be had."""
        wrapper = self.WITHOUT_OVERRIDE if os.geteuid() == 0 else []
        try:
            result = subprocess.run([*wrapper, "sh", "-c", probe], cwd=folder,
                                    env=dict(os.environ, LC_ALL="C"), capture_output=True,
                                    check=False)
        except FileNotFoundError as error:
            self.skipTest("cannot drop the superuser's file access: %s" % error)
        if result.returncode == 0:
            if os.path.exists(os.path.join(folder, "probe")):
                os.unlink(os.path.join(folder, "probe"))
            self.skipTest("permissions do not bind here (%s succeeds)" % probe)
        if b"Permission denied" not in result.stderr:
            self.skipTest("cannot drop the superuser's file access: %s" % result.stderr.decode())
        return wrapper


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
        # its output, past a megabyte to a file under TMPDIR; that file hits
        # the limit.  Standard input, held open until then, keeps the head of
        # the output order.  The spool keeps what it holds, and the file waits
        # for its turn and goes on straight to the output, as one that cannot
        # spool at all does.
        huge = SIMPLE * 40000
        self.write("huge.sql", huge)
        self.write("tmp/.keep", b"")
        env = dict(os.environ, TMPDIR=self.path("tmp"))
        process = start(["-j", "2", "-", "huge.sql"], self.dir, file_size_limit=self.LIMIT,
                        env=env, stdin=subprocess.PIPE)
        self.wait_for_spool(process, self.path("tmp"), self.LIMIT)
        process.stdin.write(SIMPLE)
        process.stdin.flush()
        status, stdout, stderr = finish(process)
        self.assertEqual((status, stderr), (0, b""))
        self.assertTrue(stdout == SIMPLE_REINDENTED * 40001, "%d bytes of output" % len(stdout))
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

    def test_missing_temporary_folder(self):
        # A diff of more than a megabyte spools its hunk; parallel runs spool
        # each file's output.  The folder is what is missing, and is named.
        self.write("huge.sql", SIMPLE * 40000)
        self.write_around(["a.sql"])
        env = dict(os.environ, TMPDIR=self.path("nonexistent"))
        message = b"temporary file in %s: No such file or directory\n" % self.path("nonexistent").encode()
        self.assertEqual(finish(start(["--diff", "huge.sql"], self.dir, env=env)),
                         (2, b"", b"sqlindent: huge.sql: " + message))
        # A file taken up while standard input, held open, is still at the
        # head, with more output than a spool holds in memory: it cannot
        # spill, so it waits for its turn and then goes straight to the
        # output, as with one worker.
        os.mkfifo(self.path("pipe.sql"))
        process = start(["-j", "2", "-", "pipe.sql"], self.dir, env=env, stdin=subprocess.PIPE)

        written = []

        def feed():
            with contextlib.suppress(BrokenPipeError), open(self.path("pipe.sql"), "wb") as pipe:
                for _ in range(40):
                    pipe.write(SIMPLE * 1000)
                    pipe.flush()
                    written.append(True)

        writer = threading.Thread(target=feed)
        writer.start()
        # Until the writer is stuck (the tool waits) or done (the tool gave
        # up, or took it all).
        deadline = time.monotonic() + DEADLINE
        seen = -1
        while writer.is_alive() and len(written) != seen and time.monotonic() < deadline:
            seen = len(written)
            time.sleep(0.3)
        process.stdin.write(SIMPLE)
        process.stdin.flush()
        result = finish(process)
        writer.join()
        self.assertEqual(result, (0, SIMPLE_REINDENTED * 40001, b""))


class Killed(FaultFolder):
    """SIGKILL in the middle of rewriting a large file in place."""

    def test_original_is_whole_after_a_kill(self):
        text, right = self.big_file("big.sql")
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


class Interrupted(FaultFolder):
    """SIGINT, SIGTERM or SIGHUP in the middle of a rewrite: the temporary
    file is removed, and the tool dies by the same signal."""

    def test_no_temporary_left_after_a_signal(self):
        text, _right = self.big_file("big.sql")
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for jobs in ("1", "3"):
                with self.subTest(signal=number.name, jobs=jobs):
                    self.write_around(["a.sql", "z.sql"])
                    process, _temporary = self.paused_rewrite(["-j", jobs, "-i", "a.sql", "big.sql", "z.sql"])
                    os.kill(process.pid, number)
                    os.kill(process.pid, signal.SIGCONT)
                    self.assertEqual(finish(process), (-number, b"", b""))
                    self.assertEqual(self.read("big.sql"), text)
                    self.assertEqual(self.temporaries(), [])


class ChangedWhileRewritten(FaultFolder):
    """The file is changed by someone else while -i rewrites it: the change
    is kept, the re-indented old text is dropped, and the file is named."""

    def test_change_during_the_rewrite_is_kept(self):
        def replace(path):
            with open(path + ".new", "wb") as f:
                f.write(b"NEW\n")
            os.rename(path + ".new", path)

        def rewrite(path):
            with open(path, "wb") as f:
                f.write(b"NEW\n")

        def append(path):
            with open(path, "ab") as f:
                f.write(b"NEW\n")

        def touch(path):
            os.utime(path, ns=(0, 0))

        for change in (replace, rewrite, append, touch):
            with self.subTest(change=change.__name__):
                text, _right = self.big_file("big.sql")
                self.write_around(["a.sql"])
                process, _temporary = self.paused_rewrite(["-j", "2", "-i", "a.sql", "big.sql"])
                change(self.path("big.sql"))
                after = self.read("big.sql")
                os.kill(process.pid, signal.SIGCONT)
                self.assertEqual(finish(process),
                                 (2, b"", b"sqlindent: big.sql: changed while being re-indented\n"))
                self.assertEqual(self.read("big.sql"), after)
                self.assert_reindented(["a.sql"])
                self.assertEqual(self.temporaries(), [])


class ReadOnlyFolder(FaultFolder):
    """No temporary file can be made beside the file."""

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


class ClosedStreams(FaultFolder):
    """Standard descriptors closed when the tool starts: no file it opens may
    stand in for them."""

    def test_closed_standard_descriptors(self):
        big = SIMPLE * 2000
        self.write("empty.sql", b"")
        cases = [
            # A message must not land in a replacement renamed over big.sql.
            ([2], ["-i", "h.sql", "d.sql", "missing.sql", "big.sql"], 2, b"", None),
            # The output must not go into a spool, or anywhere but nowhere.
            ([1], ["empty.sql", "a.sql"], 2, None, b"sqlindent: <stdout>: Bad file descriptor\n"),
            ([1], ["--diff", "empty.sql", "a.sql"], 2, None, b"sqlindent: <stdout>: Bad file descriptor\n"),
            # "-" must not read another file's descriptor.
            ([0], ["a.sql", "-"], 2, SIMPLE_REINDENTED, b"sqlindent: <stdin>: Bad file descriptor\n"),
            ([0], ["-", "a.sql"], 2, SIMPLE_REINDENTED, b"sqlindent: <stdin>: Bad file descriptor\n"),
        ]
        for closed, args, status, stdout, stderr in cases:
            for jobs in ("1", "4"):
                with self.subTest(closed=closed, args=args, jobs=jobs):
                    for name in ("h.sql", "d.sql", "a.sql"):
                        self.write(name, SIMPLE)
                    self.write("big.sql", big)
                    process = start(["-j", jobs, *args], self.dir, closed=closed,
                                    stdin=None if 0 in closed else subprocess.DEVNULL,
                                    stdout=None if 1 in closed else subprocess.PIPE)
                    result = finish(process)
                    self.assertEqual(result[0], status)
                    if stdout is not None:
                        self.assertEqual(result[1], stdout)
                    if stderr is not None:
                        self.assertEqual(result[2], stderr)
                    if "-i" in args:
                        self.assertEqual(self.read("big.sql"), SIMPLE_REINDENTED * 2000)
                        self.assert_reindented(["h.sql", "d.sql"])
                    self.assertEqual(self.read("empty.sql"), b"")
                    self.assertEqual(self.temporaries(), [])


class OutOfMemory(FaultFolder):
    """Memory runs out for one file: it alone fails, with nothing written and
    no temporary left; the other files go on."""

    def test_walk_out_of_memory(self):
        # ulimit -v 100 MB and a line of 96 MB: the line's buffer cannot grow.
        self.write("oom.sql", b"begin\nx\n" + b"y" * (96 << 20) + b"\n")
        limit = [(resource.RLIMIT_AS, 100 << 20)]
        message = b"sqlindent: oom.sql: Cannot allocate memory\n"
        for jobs in ("1", "2"):
            for mode in (["-i"], [], ["--diff"]):
                with self.subTest(jobs=jobs, mode=mode):
                    self.write_around(["good.sql"])
                    status, stdout, stderr = finish(start(["-j", jobs, *mode, "oom.sql", "good.sql"],
                                                          self.dir, limits=limit))
                    self.assertEqual((status, stderr), (2, message))
                    if mode == ["-i"]:
                        self.assertEqual(stdout, b"")
                        self.assert_reindented(["good.sql"])
                    elif mode == []:
                        self.assertTrue(stdout.endswith(SIMPLE_REINDENTED), stdout[-200:])
                    self.assertEqual(self.temporaries(), [])

    def test_library_out_of_memory(self):
        # The library cannot get the buffer for the line above line 3 (7777
        # bytes): it would take that line as empty and move line 3 to column
        # 0.  The file fails instead.
        library = os.environ.get("SQLINDENT_FAIL_CALLOC_LIBRARY")
        if not library:
            self.skipTest("SQLINDENT_FAIL_CALLOC_LIBRARY is not set")
        text = b"begin\n    " + b"y" * 7769 + b";\n    z;\nx\nend\n"
        self.write("cal.sql", text)
        env = dict(os.environ, LD_PRELOAD=library, SQLINDENT_FAIL_CALLOC="7774")
        message = b"sqlindent: cal.sql: Cannot allocate memory\n"
        cases = [
            (["-i"], b""),
            # What came before the line is written, as after a read error.
            ([], text[:text.index(b"    z;")]),
            (["--check"], b""),
        ]
        for jobs in ("1", "2"):
            for mode, stdout in cases:
                with self.subTest(jobs=jobs, mode=mode):
                    self.write_around(["good.sql"])
                    result = finish(start(["-j", jobs, *mode, "cal.sql", "good.sql"], self.dir, env=env))
                    around = SIMPLE_REINDENTED if mode == [] else b"good.sql\n" if mode == ["--check"] else b""
                    self.assertEqual(result, (2, stdout + around, message))
                    self.assertEqual(self.read("cal.sql"), text)
                    if mode == ["-i"]:
                        self.assert_reindented(["good.sql"])
                    self.assertEqual(self.temporaries(), [])


class BadSettings(FaultFolder):
    """.editorconfig files that cannot be read or ask for absurd widths: an
    error for the file they apply to, never other settings without a word,
    never a hang."""

    TWO = b"begin\n  if a > 0 then\n    x := 1;\n  else\n    x := 2;\n  end if;\nend\n"

    def check_run(self, args, names, bad, message, wrapper=()):
        """-i over `names` with -j1 and -j3: the file `bad` is left and named
        with `message`, the others are re-indented."""
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                for name in names:
                    self.write(name, SIMPLE)
                result = finish(start(["-j", jobs, "-i", *args, *names], self.dir, wrapper=wrapper))
                self.assertEqual(result, (2, b"", b"sqlindent: %s: %s\n" % (bad.encode(), message)))
                self.assertEqual(self.read(bad), SIMPLE)
                self.assert_reindented([n for n in names if n != bad])
                self.assertEqual(self.temporaries(), [])

    def test_editorconfig_that_cannot_be_read(self):
        names = ["a.sql", "sub/deep/f.sql", "z.sql"]
        self.write("sub/deep/f.sql", SIMPLE)
        cases = [
            ("named pipe", lambda p: os.mkfifo(p), b"not a regular file"),
            ("link to /dev/zero", lambda p: os.symlink("/dev/zero", p), b"not a regular file"),
        ]
        for where in ("sub/deep/.editorconfig", "sub/.editorconfig"):
            for what, make, why in cases:
                with self.subTest(what=what, where=where):
                    make(self.path(where))
                    message = self.path(where).encode() + b": " + why
                    self.check_run([], names, "sub/deep/f.sql", message)
                    os.unlink(self.path(where))
        # EditorConfig opens the files above the root as well: a pipe there
        # would block it all the same.
        self.write("sub/deep/.editorconfig", b"root = true\n")
        os.mkfifo(self.path("sub/.editorconfig"))
        with self.subTest(what="named pipe above the root"):
            self.check_run([], names, "sub/deep/f.sql",
                           self.path("sub/.editorconfig").encode() + b": not a regular file")

    def test_editorconfig_without_read_permission(self):
        self.write("sub/f.sql", SIMPLE)
        self.write("sub/.editorconfig", b"[*]\nindent_size = 2\n", mode=0)
        wrapper = self.unprivileged(self.path("sub"), probe="cat .editorconfig")
        names = ["a.sql", "sub/f.sql", "z.sql"]
        self.check_run([], names, "sub/f.sql",
                       self.path("sub/.editorconfig").encode() + b": Permission denied",
                       wrapper=wrapper)
        # Above a root it does not apply: it is not read, and no error.
        self.write("sub/in/.editorconfig", b"root = true\n[*]\nindent_size = 2\n")
        self.write("sub/in/f.sql", SIMPLE)
        result = finish(start(["-i", "sub/in/f.sql"], self.dir, wrapper=wrapper))
        self.assertEqual(result, (0, b"", b""))
        self.assertEqual(self.read("sub/in/f.sql"), self.TWO)

    def test_out_of_file_descriptors(self):
        if os.environ.get("SQLINDENT_SANITIZED"):
            self.skipTest("a sanitizer's runtime needs descriptors of its own")
        # ulimit -n 4: standard streams, the file, and no room for its
        # .editorconfig.
        self.write(".editorconfig", b"root = true\n[*]\nindent_size = 2\n")
        self.write("e.sql", SIMPLE)
        result = finish(start(["e.sql"], self.dir, limits=[(resource.RLIMIT_NOFILE, 4)]))
        self.assertEqual(result, (2, b"", b"sqlindent: e.sql: %s: Too many open files\n"
                                  % self.path(".editorconfig").encode()))
        # ulimit -n 9 with eight workers: some files get their descriptors,
        # some do not; each is either done with its own settings or left and
        # named.
        names = ["f%d.sql" % i for i in range(8)]
        for name in names:
            self.write(name, SIMPLE)
        status, stdout, stderr = finish(start(["-i", "-j8", *names], self.dir,
                                              limits=[(resource.RLIMIT_NOFILE, 9)]))
        failed = [n for n in names if b"sqlindent: %s: " % n.encode() in stderr]
        self.assertEqual(status, 2 if failed else 0, stderr)
        self.assertEqual(len(stderr.splitlines()), len(failed), stderr)
        for name in names:
            self.assertEqual(self.read(name), SIMPLE if name in failed else self.TWO, name)

    def test_widths_above_a_thousand_columns(self):
        names = ["a.sql", "wide/f.sql", "z.sql"]
        cases = [
            (b"indent_size = 2147483647", [], b"indent_size = 2147483647"),
            (b"indent_size = 99999999999", [], b"indent_size = 99999999999"),
            (b"indent_size = 2\ntab_width = 1001", [], b"tab_width = 1001"),
            # EditorConfig takes the tab width from indent_size.
            (b"indent_size = 5000", ["--indent", "4"], b"tab_width = 5000"),
        ]
        for settings, args, what in cases:
            with self.subTest(settings=settings, args=args):
                self.write("wide/.editorconfig", b"[*]\n" + settings + b"\n")
                self.check_run(args, names, "wide/f.sql",
                               b".editorconfig: " + what + b" is more than 1000 columns")
        # Overridden on the command line, they are never used.
        self.write("wide/f.sql", SIMPLE)
        self.write("wide/.editorconfig", b"[*]\nindent_size = 2147483647\n")
        result = finish(start(["-i", "--indent", "4", "--tab-width", "8", "wide/f.sql"], self.dir))
        self.assertEqual(result, (0, b"", b""))
        self.assert_reindented(["wide/f.sql"])
        # The command line names the option.
        result = finish(start(["--indent", "1001", "wide/f.sql"], self.dir))
        self.assertEqual(result, (2, b"", b"sqlindent: invalid value '1001' for --indent (expected a "
                                  b"whole number from 1 to 1000)\nTry 'sqlindent --help' for more "
                                  b"information.\n"))


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=1, argv=sys.argv)
