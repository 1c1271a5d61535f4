"""sqlindent.exe and sqlindent-lsp.exe under Wine: what Windows does to files
that Linux does not, and the programs' bytes against the Linux build's.

Environment: SQLINDENT and SQLINDENT_LSP (commands that run the .exe files
under Wine), LINUX_SQLINDENT and LINUX_SQLINDENT_LSP (the Linux build's
programs), HOLD_OPEN and INTERRUPT (commands that run hold_open.exe and
interrupt.exe under Wine), SQLINDENT_EXE (sqlindent.exe itself),
SQLINDENT_EXAMPLES (the bundled examples' folder).
Run one group with: python3 windows_test.py GroupName
"""

import json
import os
import random
import shutil
import subprocess
import urllib.parse
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sqlindent"))
from cli_test import SIMPLE, SIMPLE_REINDENTED, Folder, Pieces, started  # noqa: E402

SQLINDENT = os.environ["SQLINDENT"]
SQLINDENT_LSP = os.environ.get("SQLINDENT_LSP", "")
LINUX_SQLINDENT = os.environ.get("LINUX_SQLINDENT", "")
LINUX_SQLINDENT_LSP = os.environ.get("LINUX_SQLINDENT_LSP", "")
HOLD_OPEN = os.environ.get("HOLD_OPEN", "")
INTERRUPT = os.environ.get("INTERRUPT", "")
WITH_SURROGATE = os.environ.get("WITH_SURROGATE", "")
SQLINDENT_EXE = os.environ.get("SQLINDENT_EXE", "")
EXAMPLES = os.environ.get("SQLINDENT_EXAMPLES", "")
DEADLINE = 120


def run(program, args, cwd, stdin=b""):
    result = started([program, *args], cwd=cwd, input=stdin, capture_output=True,
                     timeout=DEADLINE)
    return result.returncode, result.stdout, result.stderr


class WindowsFolder(Folder):
    def temporaries(self):
        return sorted(name for name in os.listdir(self.dir) if ".sqlindent-" in name)

    def hold(self, mode, name):
        """hold_open.exe with `name` open in `mode`, once it is open."""
        holder = subprocess.Popen([HOLD_OPEN, mode, name], cwd=self.dir, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if holder.stdout.readline() != b"open\n":
            _out, err = holder.communicate(timeout=DEADLINE)
            self.fail("hold_open did not open %s: %r" % (name, err))
        return holder

    def release(self, holder):
        """Lets the holder go; gives what it read through its handle."""
        stdout, stderr = holder.communicate(b"\n", timeout=DEADLINE)
        self.assertEqual(holder.returncode, 0, stderr)
        return stdout


class Faults(WindowsFolder):
    """What Windows does to a rewrite that Linux does not: attributes,
    sharing, the console's Ctrl+C."""

    def test_read_only_attribute_refuses_the_rewrite(self):
        # Wine shows a file without write permission as FILE_ATTRIBUTE_READONLY.
        self.write("a.sql", SIMPLE)
        self.write("ro.sql", SIMPLE, mode=0o444)
        code, out, err = run(SQLINDENT, ["-i", "a.sql", "ro.sql"], self.dir)
        self.assertEqual((code, out), (2, b""))
        self.assertTrue(err.startswith(b"sqlindent: ro.sql: "), err)
        self.assertEqual((self.read("a.sql"), self.read("ro.sql")), (SIMPLE_REINDENTED, SIMPLE))
        self.assertEqual(self.temporaries(), [])
        # Read, it is re-indented as any other.
        self.assertEqual(run(SQLINDENT, ["ro.sql"], self.dir), (0, SIMPLE_REINDENTED, b""))

    def test_file_held_open_by_another_process(self):
        # Opened without sharing delete (or anything): it cannot be replaced,
        # and stays as it was; the other files are rewritten all the same.
        for mode in ("exclusive", "read"):
            with self.subTest(mode=mode):
                self.write("a.sql", SIMPLE)
                self.write("held.sql", SIMPLE)
                holder = self.hold(mode, "held.sql")
                try:
                    code, out, err = run(SQLINDENT, ["-i", "held.sql", "a.sql"], self.dir)
                finally:
                    self.release(holder)
                self.assertEqual((code, out), (2, b""))
                self.assertTrue(err.startswith(b"sqlindent: held.sql: "), err)
                self.assertEqual(self.read("held.sql"), SIMPLE)
                self.assertEqual(self.read("a.sql"), SIMPLE_REINDENTED)
                self.assertEqual(self.temporaries(), [])

    def test_in_place_while_the_input_is_still_open(self):
        # An editor keeps the file open, sharing read, write and delete: the
        # new file takes its place (ReplaceFileW), and the holder goes on
        # reading the old one through its handle.
        self.write("f.sql", SIMPLE)
        holder = self.hold("all", "f.sql")
        try:
            result = run(SQLINDENT, ["-j", "2", "-i", "f.sql"], self.dir)
        finally:
            old = self.release(holder)
        self.assertEqual(result, (0, b"", b""))
        self.assertEqual(self.read("f.sql"), SIMPLE_REINDENTED)
        self.assertEqual(old, SIMPLE)
        self.assertEqual(self.temporaries(), [])

    def test_ctrl_c_during_in_place_leaves_no_temporary(self):
        # interrupt.exe presses Ctrl+C on the console it shares with
        # sqlindent.exe once the temporary file is there.
        count = 32 * 1024 * 1024 // len(SIMPLE)
        self.write("big.sql", SIMPLE * count)
        code, out, err = run(INTERRUPT, [SQLINDENT_EXE, "-j", "1", "-i", "big.sql"], self.dir)
        self.assertEqual(code, 0, err)
        # STATUS_CONTROL_C_EXIT, as Ctrl+C ends a program on Windows.
        self.assertEqual(out, b"interrupted c000013a\n",
                         "the rewrite ended before Ctrl+C: make the file larger" if out else err)
        self.assertEqual(self.read("big.sql"), SIMPLE * count)
        self.assertEqual(self.temporaries(), [])


def without_times(diff):
    """A diff with the time stamps of its --- and +++ lines cut off."""
    return b"\n".join(line.split(b"\t")[0] if line.startswith((b"--- ", b"+++ ")) else line
                      for line in diff.split(b"\n"))


class SameBytes(WindowsFolder):
    """The .exe gives the Linux build's bytes, exit status and messages on
    the same inputs: the bundled examples and generated files, in every
    mode."""

    MODES = [[], ["--check"], ["--diff"], ["-i"], ["--use-tabs", "--indent", "2"],
             ["--through-blank-lines", "--tab-width", "4"], ["--lines", "3:40", "--lines", "90:95"],
             ["-j", "1"]]

    def inputs(self):
        files = {}
        for name in sorted(os.listdir(EXAMPLES)):
            if name.endswith(".sql"):
                with open(os.path.join(EXAMPLES, name), "rb") as f:
                    files["example-" + name] = f.read()
        testdata = os.path.join(EXAMPLES, "testdata")
        for name in sorted(os.listdir(testdata)):
            with open(os.path.join(testdata, name), "rb") as f:
                files["testdata-" + name] = f.read()
        rng = random.Random(24)
        maker = Pieces()
        for n in range(6):
            files["generated-%d.sql" % n] = maker.random_file(rng, blank_lines=n % 3 != 0)
        # Long lines, CRLF throughout, and a file of a few pieces.
        files["generated-long.sql"] = b"begin\n" + b"  x := '" + b"y" * 200000 + b"';\nend\n"
        files["generated-crlf.sql"] = SIMPLE.replace(b"\n", b"\r\n") * 50
        files["generated-big.sql"] = (SIMPLE + b"\n") * 20000
        return files

    def outcome(self, program, mode, files):
        for name, text in files.items():
            self.write(name, text)
        code, out, err = run(program, [*mode, *files], self.dir)
        after = {name: self.read(name) for name in files}
        return code, without_times(out), err, after

    def test_every_mode_on_the_examples_and_generated_files(self):
        files = self.inputs()
        for mode in self.MODES:
            with self.subTest(mode=mode):
                linux = self.outcome(LINUX_SQLINDENT, mode, files)
                windows = self.outcome(SQLINDENT, mode, files)
                self.assertEqual(windows, linux)
                self.assertIn(linux[0], (0, 1))
        # Standard input, and a pipe through it.
        text = files["example-procedures.sql"] if "example-procedures.sql" in files else SIMPLE
        self.assertEqual(run(SQLINDENT, ["-"], self.dir, text),
                         run(LINUX_SQLINDENT, ["-"], self.dir, text))
        self.assertEqual(self.temporaries(), [])


def frame(message):
    body = json.dumps(message, separators=(",", ":")).encode("utf-8")
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class ServerSession(WindowsFolder):
    """sqlindent-lsp.exe answers one scripted session with the Linux
    server's bytes: formatting, a range, on-type, with a file's .editorconfig
    found through its file: URI."""

    def session(self, uri, text):
        messages = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"processId": None, "rootUri": None, "capabilities": {}}},
            {"jsonrpc": "2.0", "method": "initialized", "params": {}},
            {"jsonrpc": "2.0", "method": "textDocument/didOpen",
             "params": {"textDocument": {"uri": uri, "languageId": "sql", "version": 1,
                                         "text": text}}},
            {"jsonrpc": "2.0", "id": 2, "method": "textDocument/formatting",
             "params": {"textDocument": {"uri": uri},
                        "options": {"tabSize": 4, "insertSpaces": True}}},
            {"jsonrpc": "2.0", "id": 3, "method": "textDocument/rangeFormatting",
             "params": {"textDocument": {"uri": uri},
                        "range": {"start": {"line": 1, "character": 0},
                                  "end": {"line": 3, "character": 0}},
                        "options": {"tabSize": 2, "insertSpaces": True}}},
            {"jsonrpc": "2.0", "id": 4, "method": "textDocument/onTypeFormatting",
             "params": {"textDocument": {"uri": uri}, "position": {"line": 2, "character": 0},
                        "ch": "\n", "options": {"tabSize": 4, "insertSpaces": True}}},
            {"jsonrpc": "2.0", "id": 5, "method": "shutdown"},
            {"jsonrpc": "2.0", "method": "exit"},
        ]
        return b"".join(frame(m) for m in messages)

    def test_one_session_gives_the_linux_servers_bytes(self):
        self.write(".editorconfig", b"root = true\n[*.sql]\nindent_style = tab\ntab_width = 3\n")
        text = (SIMPLE * 3).decode("utf-8")
        self.write("doc.sql", SIMPLE * 3)
        linux_uri = "file://" + self.path("doc.sql")
        # VS Code's form on Windows: the drive letter in lower case, its colon
        # escaped.  Wine's drive Z: is the Linux root.
        windows_uri = "file:///z%3A" + self.path("doc.sql")
        linux = run(LINUX_SQLINDENT_LSP, [], self.dir, self.session(linux_uri, text))
        windows = run(SQLINDENT_LSP, [], self.dir, self.session(windows_uri, text))
        self.assertEqual(windows, linux)
        # The .editorconfig was read: the edits put tabs in.
        self.assertIn(b'"newText":"\\t', linux[1])


# An .editorconfig whose settings the default would not give, and a file
# they show in.
SETTINGS = b"root = true\n[*.sql]\nindent_style = space\nindent_size = 3\n"
FOLDERS = ["\u00e9t\u00e9", "\u03a9 x", "\u65e5\u672c", "plain"]


def windows(path):
    """The Linux path `path` as Wine's drive Z: names it."""
    return "Z:" + path.replace("/", "\\")


class UncShare:
    """\\\\HOST\\share as Wine maps it: dosdevices/unc/HOST/share, a link to
    `folder`."""

    def __init__(self, folder):
        self.host = "sqlindt1-%d" % os.getpid()
        self.link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "unc", self.host, "share")
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        os.symlink(folder, self.link)

    def path(self, relative):
        return "\\\\%s\\share\\%s" % (self.host, relative.replace("/", "\\"))

    def close(self):
        shutil.rmtree(os.path.dirname(self.link))


class Paths(WindowsFolder):
    """A file's .editorconfig is found for every name Windows gives it: a
    folder not in ASCII, a drive path, \\\\?\\, UNC, past MAX_PATH; in every
    mode, with the Linux build's bytes."""

    def setUp(self):
        super().setUp()
        self.share = UncShare(self.dir)
        self.addCleanup(self.share.close)

    def spellings(self, relative):
        full = windows(self.path(relative))
        return {"relative": relative.replace("/", "\\"), "drive": full,
                "extended": "\\\\?\\" + full, "unc": self.share.path(relative),
                "extended unc": "\\\\?\\UNC\\" + self.share.path(relative)[2:]}

    def same_as_linux(self, relative, spellings):
        """Print, --check, -i and --stdin-filename on each spelling of the
        file at `relative` give what the Linux build gives on `relative`."""
        printed = run(LINUX_SQLINDENT, [relative], self.dir)
        checked = run(LINUX_SQLINDENT, ["--check", relative], self.dir)
        piped = run(LINUX_SQLINDENT, ["--stdin-filename", relative], self.dir, SIMPLE)
        self.assertEqual((printed[0], checked[0]), (0, 1))
        # The folder's step, not the default's.
        self.assertIn(b"\n   if a > 0", printed[1])
        self.write(relative, SIMPLE)
        run(LINUX_SQLINDENT, ["-i", relative], self.dir)
        rewritten = self.read(relative)
        self.assertEqual(rewritten, printed[1])
        for spelling, name in spellings.items():
            with self.subTest(spelling=spelling, name=name):
                self.write(relative, SIMPLE)
                self.assertEqual(run(SQLINDENT, [name], self.dir), printed)
                self.assertEqual(run(SQLINDENT, ["--check", name], self.dir)[0], 1)
                self.assertEqual(run(SQLINDENT, ["--stdin-filename", name], self.dir, SIMPLE)[:2],
                                 piped[:2])
                self.assertEqual(run(SQLINDENT, ["-i", name], self.dir), (0, b"", b""))
                self.assertEqual(self.read(relative), rewritten)
                self.assertEqual(run(SQLINDENT, ["--check", name], self.dir), (0, b"", b""))
        self.assertEqual(self.temporaries(), [])

    def test_folders_not_in_ascii(self):
        for folder in FOLDERS:
            with self.subTest(folder=folder):
                self.write(folder + "/.editorconfig", SETTINGS)
                self.write(folder + "/a.sql", SIMPLE)
                self.same_as_linux(folder + "/a.sql", self.spellings(folder + "/a.sql"))

    def test_paths_past_max_path(self):
        # 286 and 494 characters in the drive's spelling, a folder not in
        # ASCII on the way.
        for length in (286, 494):
            with self.subTest(length=length):
                prefix = "long%d/\u00e9t\u00e9" % length
                room = length - len(windows(self.path(prefix + "/a.sql")))
                names = []
                while room > 0:
                    part = min(room, 60)
                    names.append("d" * max(part - 1, 1))
                    room -= len(names[-1]) + 1
                relative = "/".join([prefix, *names, "a.sql"])
                self.write(prefix + "/.editorconfig", SETTINGS)
                self.write(relative, SIMPLE)
                self.assertGreaterEqual(len(windows(self.path(relative))), length)
                spellings = self.spellings(relative)
                del spellings["relative"]
                self.same_as_linux(relative, spellings)


class ServerPaths(WindowsFolder):
    """sqlindent-lsp.exe finds a document's .editorconfig through every
    form of file: URI that clients write on Windows, folders not in ASCII."""

    def test_uris_of_folders_not_in_ascii(self):
        share = UncShare(self.dir)
        self.addCleanup(share.close)
        session = ServerSession.session
        text = (SIMPLE * 2).decode("utf-8")
        for folder in FOLDERS[:3]:
            self.write(folder + "/.editorconfig", SETTINGS)
            self.write(folder + "/doc.sql", SIMPLE * 2)
            linux = run(LINUX_SQLINDENT_LSP, [], self.dir,
                        session(self, "file://" + urllib.parse.quote(self.path(folder + "/doc.sql")),
                                text))
            # The folder's three columns.
            self.assertIn(b'"newText":"   "', linux[1])
            escaped = urllib.parse.quote(self.path(folder + "/doc.sql"))
            uris = ["file:///z:" + escaped, "file:///Z%3A" + escaped, "file:///Z:" + escaped,
                    "file://%s/share/%s" % (share.host, urllib.parse.quote(folder + "/doc.sql"))]
            for uri in uris:
                with self.subTest(uri=uri):
                    self.assertEqual(run(SQLINDENT_LSP, [], self.dir, session(self, uri, text)),
                                     linux)


class Arguments(WindowsFolder):
    """A name with an unpaired surrogate has no UTF-8 form: it is refused,
    and no other file (its U+FFFD spelling) is read or written."""

    def test_unpaired_surrogate_is_refused(self):
        self.write("bad\ufffd.sql", SIMPLE)
        self.write("a.sql", SIMPLE)
        for mode in ([], ["--check"], ["-i"]):
            with self.subTest(mode=mode):
                code, out, err = run(WITH_SURROGATE, [SQLINDENT_EXE, *mode, "a.sql",
                                                      "bad<U+D800>.sql"], self.dir)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(b"bad\\uD800.sql", err)
                self.assertEqual((self.read("bad\ufffd.sql"), self.read("a.sql")),
                                 (SIMPLE, SIMPLE))
        self.assertEqual(self.temporaries(), [])
        # The helper passes an ordinary name through as it is.
        self.assertEqual(run(WITH_SURROGATE, [SQLINDENT_EXE, "a.sql"], self.dir),
                         (0, SIMPLE_REINDENTED, b""))


class Wildcards(WindowsFolder):
    """sqlindent.exe expands "*" and "?" in its arguments as Windows
    programs do, since no shell does it for them."""

    def test_arguments_with_wildcards(self):
        for name in ("b.sql", "a.sql", "\u00e9.sql", "ab.sql", "c.txt", "sub/d.sql", "sub/e.sql"):
            self.write(name, SIMPLE)
        cases = [
            (["*.sql"], ["a.sql", "ab.sql", "b.sql", "\u00e9.sql"]),
            # "?" is one character, not one byte; letter case is ignored.
            (["?.sql"], ["a.sql", "b.sql", "\u00e9.sql"]),
            (["A*.SQL"], ["a.sql", "ab.sql"]),
            # The folder part stays as given.
            (["sub\\*.sql", "sub/e.*"], ["sub\\d.sql", "sub\\e.sql", "sub/e.sql"]),
            # A folder matched is walked.
            (["s*"], ["sub\\d.sql", "sub\\e.sql"]),
        ]
        for args, names in cases:
            with self.subTest(args=args):
                self.assertEqual(run(SQLINDENT, ["--check", *args], self.dir),
                                 (1, "".join(n + "\n" for n in names).encode("utf-8"), b""))
        # One that matches nothing stays as it is, and fails as a missing file.
        code, out, err = run(SQLINDENT, ["--check", "*.nothing", "a.sql"], self.dir)
        self.assertEqual((code, out), (2, b"a.sql\n"))
        self.assertIn(b"sqlindent: *.nothing: ", err)
        # Within double quotes a wildcard is a character of the name.
        code, out, err = run(WITH_SURROGATE, [SQLINDENT_EXE, "--check", "*.sql"], self.dir)
        self.assertEqual((code, out), (2, b""))
        self.assertIn(b"sqlindent: *.sql: ", err)
        code, out, err = run(WITH_SURROGATE, [SQLINDENT_EXE, "--check", "--exclude", "b*",
                                              "."], self.dir)
        self.assertEqual((code, out.replace(b"\\", b"/"), err),
                         (1, "./a.sql\n./ab.sql\n./sub/d.sql\n./sub/e.sql\n./\u00e9.sql\n"
                          .encode("utf-8"), b""))


if __name__ == "__main__":
    unittest.main(verbosity=1, argv=sys.argv)
