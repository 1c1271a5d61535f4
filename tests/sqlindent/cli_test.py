"""sqlindent run as a process on real files in a temporary folder.

Environment: SQLINDENT (the binary), SQLINDT1_LIBRARY (the shared library, for
the editor model) and SQLINDENT_EXAMPLE (the bundled example file).
SQLINDENT_WINDOWS=1: SQLINDENT is the Windows program (run under Wine), and
the cases take Windows' variants where Windows differs: no mode bits, file
names that Windows allows, times in steps of 100 ns.  SQLINDENT_PIECES_FILES:
how many random files the Pieces group cuts (12).
Run one group with: python3 cli_test.py GroupName
"""

import ctypes
import os
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SQLINDENT = os.environ.get("SQLINDENT", "sqlindent")
LIBRARY = os.environ.get("SQLINDT1_LIBRARY", "libsqlindt1.so")
EXAMPLE = os.environ.get("SQLINDENT_EXAMPLE", "")
WINDOWS = os.environ.get("SQLINDENT_WINDOWS") == "1"
PIECES_FILES = int(os.environ.get("SQLINDENT_PIECES_FILES", "12"))


# The rules most groups' expectations are written in: the host rules, which
# the library's answers for the line above give.  A run that names --rules
# (or asks for the defaults) takes its own.
HOST = ["--rules", "host"]


# What Wine prints on standard output when its loader could not start a
# program at all (seen, rarely, with many Wine processes starting at once).
WINE_DID_NOT_START = b"Application could not be started"


def started(command, **options):
    """subprocess.run of `command`.  Under Wine a run that Wine's loader
    could not start (the program never ran, nothing was read or written) is
    tried once more, and said so."""
    result = subprocess.run(command, check=False, **options)
    if WINDOWS and result.returncode != 0 and (result.stdout or b"").startswith(WINE_DID_NOT_START):
        sys.stderr.write("Wine did not start %s; once more\n" % command)
        result = subprocess.run(command, check=False, **options)
    return result


def sqlindent(args, **options):
    """started() of sqlindent with `args`, its output captured."""
    options.setdefault("stderr", subprocess.PIPE)
    options.setdefault("stdout", subprocess.PIPE)
    return started([SQLINDENT, *args], **options)


def run(args, stdin=b"", cwd=None, stdout=subprocess.PIPE, defaults=False):
    if not defaults and not any(a == "--rules" or a.startswith("--rules=") for a in args):
        args = [*HOST, *args]
    return sqlindent(args, input=stdin, cwd=cwd, stdout=stdout)


class EditorModel:
    """An editor holding a document as lines, into which each line is typed
    after the white space it stands at: where the library's check fires on
    the line typed so far, the line is re-indented by the library with the
    previous line as it now stands.  Firings on a first word that only
    begins with END or ELSE (END_DATE) and on a one-line WHEN ... THEN
    statement are left out, as the tools leave them out; a line at which the
    check never fires is re-indented as a whole."""

    MSG_LINE_LENGTH = 1190
    MSG_GET_LINE = 1195

    class LineRequest(ctypes.Structure):
        _fields_ = [("line", ctypes.c_int32), ("reserved", ctypes.c_uint32),
                    ("buffer", ctypes.c_void_p), ("buffer_size", ctypes.c_int32)]

    PROC = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ctypes.c_void_p, ctypes.c_uint32,
                            ctypes.c_size_t, ctypes.c_ssize_t)

    class HostWindow(ctypes.Structure):
        pass

    HostWindow._fields_ = [("proc", PROC)]

    def __init__(self):
        self.lib = ctypes.CDLL(LIBRARY)
        for name in ("pell_indent_curr", "pell_indent_check"):
            function = getattr(self.lib, name)
            function.restype = ctypes.c_int32
            function.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                 ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]

    @staticmethod
    def first_word(line):
        body = line.lstrip(b" \t")
        end = 0
        while end < len(body) and (body[end:end + 1].isalnum() or body[end] == 0x5F
                                   or body[end] >= 0x80):
            end += 1
        return body[:end].lower()

    def typed_as(self, line, index, indent, tab):
        """The line as the host's request sees it when its check last fired
        while the line was typed (the whole line if it never did)."""
        word = self.first_word(line)
        if word not in (b"end", b"else", b"elseif") and word.startswith((b"end", b"else")):
            return line
        start = len(line) - len(line.lstrip(b" \t"))
        fired = None
        for k in range(start + 1, len(line) + 1):
            prefix = line[:k]
            if self.lib.pell_indent_check(None, indent, tab, index, prefix, len(prefix)) != 1:
                continue
            if self.first_word(prefix) == b"when" and len(line.rstrip()) > len(prefix.rstrip()):
                continue  # a one-line WHEN ... THEN statement
            fired = prefix
        return line if fired is None else fired

    def reindent(self, text, indent=4, tab=8, use_tabs=False):
        doc = text.split(b"\n")

        def proc(_window, message, _wparam, lparam):
            if message == self.MSG_LINE_LENGTH:
                return len(doc[lparam])
            if message == self.MSG_GET_LINE:
                request = self.LineRequest.from_address(lparam)
                line = doc[request.line]
                ctypes.memmove(request.buffer, line, min(len(line), request.buffer_size))
            return 0

        callback = self.PROC(proc)
        window = self.HostWindow(callback)
        for i, line in enumerate(doc):
            if not line:
                continue  # an empty line is left empty
            asked = self.typed_as(line, i, indent, tab)
            change = self.lib.pell_indent_curr(ctypes.byref(window), indent, tab, i, asked,
                                               len(asked))
            if change == 0:
                continue
            body = line.lstrip(b" \t")
            white = line[:len(line) - len(body)]
            width = max(0, white.count(b" ") + tab * white.count(b"\t") + change)
            rebuilt = (b"\t" * (width // tab) + b" " * (width % tab)) if use_tabs else b" " * width
            doc[i] = rebuilt + body
        return b"\n".join(doc)


class Folder(unittest.TestCase):
    """A test with a temporary folder that no outer .editorconfig reaches."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="sqlindent-test-")
        self.dir = self._dir.name
        self.write(".editorconfig", b"root = true\n")

    def tearDown(self):
        for root, dirs, _files in os.walk(self.dir):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data, mode=None):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_in(self, args, stdin=b"", defaults=False):
        return run(args, stdin=stdin, cwd=self.dir, defaults=defaults)

    def leftovers(self):
        """Files in the folder that the test did not make (temporary files)."""
        return sorted(n for n in os.listdir(self.dir) if n.startswith(".") and n != ".editorconfig")


NESTED = (b"create procedure nested(in n int)\n"
          b"begin\n"
          b"declare i int default 0;\n"
          b"\t  while i < n loop\n"
          b"  if mod(i, 2) = 0 then\n"
          b"case i\n"
          b"        when 0 then\n"
          b"call zero();\n"
          b"when 2 then\n"
          b"\t\tcall two();\n"
          b"    else\n"
          b"call other(i);\n"
          b"   end case;\n"
          b"elseif i > 5 then\n"
          b"for r as c cursor for select * from t\n"
          b"do\n"
          b"begin\n"
          b"end\n"
          b"end for;\n"
          b"else\n"
          b"set i = i + 1;\n"
          b"\tend if;\n"
          b"set i = i + 1;\n"
          b"end loop;\n"
          b"\n"
          b"   select i;\n"
          b"end\n")

SIMPLE = b"begin\nif a > 0 then\nx := 1;\nelse\nx := 2;\nend if;\nend\n"
SIMPLE_REINDENTED = (b"begin\n    if a > 0 then\n        x := 1;\n    else\n        x := 2;\n"
                     b"    end if;\nend\n")


class EditorEquivalence(Folder):
    def test_output_is_what_the_editor_gives(self):
        editor = EditorModel()
        fixtures = {"nested": NESTED}
        if EXAMPLE:
            with open(EXAMPLE, "rb") as f:
                fixtures["example"] = f.read()
        settings = [(4, 8, False), (2, 4, False), (3, 8, True), (4, 4, True)]
        for name, text in fixtures.items():
            self.write("f.sql", text)
            for indent, tab, tabs in settings:
                with self.subTest(fixture=name, indent=indent, tab=tab, use_tabs=tabs):
                    args = ["--indent", str(indent), "--tab-width", str(tab)]
                    args += ["--use-tabs"] if tabs else []
                    result = self.run_in(args + ["f.sql"])
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, editor.reindent(text, indent, tab, tabs))
                    self.assertNotEqual(result.stdout, text, "the fixture must need work")

    def test_known_result(self):
        self.write("f.sql", SIMPLE)
        result = self.run_in(["f.sql"])
        self.assertEqual((result.returncode, result.stdout), (0, SIMPLE_REINDENTED))


class BytesKept(Folder):
    CASES = [
        ("crlf", b"begin\r\nx\r\nend\r\n", b"begin\r\n    x\r\nend\r\n"),
        ("mixed terminators, no final newline", b"begin\nx\r\ny\nend", b"begin\n    x\r\n    y\nend"),
        ("CR before CRLF is text", b"if a then\r\r\nx\n", b"if a then\r\r\nx\n"),
        ("CR of CRLF is not text", b"if a then\r\nx\n", b"if a then\r\n    x\n"),
        ("lone CR is text", b"begin\rx\n  y\n", b"begin\rx\ny\n"),
        ("NUL and high bytes", b"begin\n\x00x\xff\n  \xe9t\xe9\n", b"begin\n    \x00x\xff\n    \xe9t\xe9\n"),
        ("empty input", b"", b""),
        ("empty lines stay empty", b"begin\n\n\n", b"begin\n\n\n"),
        ("line after an empty line is left", b"begin\n\n  x\n", b"begin\n\n  x\n"),
        ("white-space-only line is re-indented", b"begin\n  \nx\n", b"begin\n    \n    x\n"),
        ("tabs count tab_width", b"begin\n\t\tx\n", b"begin\n    x\n"),
        ("trailing white space kept", b"begin  \nx \t\n", b"begin  \n    x \t\n"),
        ("last line without newline", b"begin\nx", b"begin\n    x"),
        ("first line closing moves to 0", b"   end\n", b"end\n"),
    ]

    def test_only_leading_white_space_changes(self):
        for what, text, expected in self.CASES:
            with self.subTest(what):
                self.write("f.sql", text)
                from_file = self.run_in(["f.sql"])
                from_stdin = self.run_in([], stdin=text)
                self.assertEqual((from_file.returncode, from_file.stdout), (0, expected))
                self.assertEqual((from_stdin.returncode, from_stdin.stdout), (0, expected))


class Selection(Folder):
    CASES = [
        ([], b"begin\nx\ny\nend\n", b"begin\n    x\n    y\nend\n"),
        (["--lines", "2:2"], b"begin\nx\ny\nend\n", b"begin\n    x\ny\nend\n"),
        (["--lines", "3:3"], b"begin\nx\ny\nend\n", b"begin\nx\ny\nend\n"),
        (["--lines", "2:2", "--lines", "3:3"], b"begin\nx\ny\nend\n", b"begin\n    x\n    y\nend\n"),
        (["--lines=3:4", "--lines", "1:2"], b"begin\nx\ny\nend\n", b"begin\n    x\n    y\nend\n"),
        (["--lines", "1:100"], b"begin\nx\ny\nend\n", b"begin\n    x\n    y\nend\n"),
        # An unselected line stays as it is, and the next line follows it.
        (["--lines", "3:3"], b"begin\n\t x\n  y\n  end\n", b"begin\n\t x\n         y\n  end\n"),
        # Without --through-blank-lines an empty line stops the indentation.
        ([], b"if a then\n  x\n\ny\n", b"if a then\n    x\n\ny\n"),
        (["--through-blank-lines"], b"if a then\n  x\n\ny\n", b"if a then\n    x\n\n    y\n"),
        (["--through-blank-lines"], b"begin\n\n\nx\nend\n", b"begin\n\n\n    x\nend\n"),
        (["--through-blank-lines"], b"\n  x\n", b"\n  x\n"),
        (["--through-blank-lines", "--lines", "4:4"], b"begin\n  x\n\n y\n", b"begin\n  x\n\n  y\n"),
    ]

    def test_lines_and_blank_lines(self):
        for args, text, expected in self.CASES:
            with self.subTest(args=args, text=text):
                self.write("f.sql", text)
                result = self.run_in(args + ["f.sql"])
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)


BLOCK = b"begin\nif a then\nx\nend if\nend\n"


class Tabs(Folder):
    CASES = [
        (["--use-tabs", "--tab-width", "4"], b"begin\n\tif a then\n\t\tx\n\tend if\nend\n"),
        (["--use-tabs", "--tab-width", "4", "--indent", "2"], b"begin\n  if a then\n\tx\n  end if\nend\n"),
        (["--use-tabs"], b"begin\n    if a then\n\tx\n    end if\nend\n"),
        (["--use-tabs", "--tab-width", "3"], b"begin\n\t if a then\n\t\t  x\n\t end if\nend\n"),
        (["--indent", "2"], b"begin\n  if a then\n    x\n  end if\nend\n"),
    ]

    def test_use_tabs(self):
        for args, expected in self.CASES:
            with self.subTest(args=args):
                self.write("f.sql", BLOCK)
                result = self.run_in(args + ["f.sql"])
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)


class SettingsAcrossFiles(Folder):
    """Many files of one run, in folders with and without settings files:
    what the run learnt of the folders above one file never hides a settings
    file from another."""

    def test_settings_below_folders_looked_at(self):
        four = b"begin\n    if a then\n        x\n    end if\nend\n"
        two = b"begin\n  if a then\n    x\n  end if\nend\n"
        self.write("set/deep/.editorconfig", b"[*.sql]\nindent_size = 2\n")
        # Each file after one in a folder above, beside or below it.
        expected = [("a.sql", four), ("set/b.sql", four), ("set/deep/c.sql", two),
                    ("plain/d.sql", four), ("set/deep/er/e.sql", two), ("set/deep/er/g.sql", two),
                    ("f.sql", four)]
        for name, _ in expected:
            self.write(name, BLOCK)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = self.run_in(["-j", jobs] + [name for name, _ in expected])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, b"".join(text for _, text in expected))


class EditorConfig(Folder):
    TWO_TABS_4 = b"begin\n  if a then\n\tx\n  end if\nend\n"
    CASES = [
        ("a.sql", [], TWO_TABS_4),
        ("a.sql", ["--indent", "4"], b"begin\n\tif a then\n\t\tx\n\tend if\nend\n"),
        ("a.sql", ["--use-spaces"], b"begin\n  if a then\n    x\n  end if\nend\n"),
        ("a.sql", ["--tab-width", "8"], b"begin\n  if a then\n    x\n  end if\nend\n"),
        ("b.txt", [], b"begin\n        if a then\n                x\n        end if\nend\n"),
        ("c.other", [], b"begin\n    if a then\n        x\n    end if\nend\n"),
        ("sub/a.sql", [], b"begin\n  if a then\n    x\n  end if\nend\n"),
        ("sub/tab.sql", ["--use-spaces"], b"begin\n   if a then\n      x\n   end if\nend\n"),
    ]

    def setUp(self):
        super().setUp()
        self.write(".editorconfig", b"root = true\n[*.sql]\nindent_style = tab\nindent_size = 2\n"
                   b"tab_width = 4\n[*.txt]\nindent_size = 8\n")
        self.write("sub/.editorconfig", b"[a.sql]\nindent_style = space\n"
                   b"[tab.sql]\nindent_size = tab\ntab_width = 3\n")

    def test_settings_from_editorconfig_and_command_line(self):
        for name, args, expected in self.CASES:
            with self.subTest(file=name, args=args):
                self.write(name, BLOCK)
                result = self.run_in(args + [name])
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)

    def test_the_tools_own_properties(self):
        # sqlindent_through_blank_lines as --through-blank-lines; the command
        # line wins; a value that is none of the property's is refused.
        text = b"begin\n\nx;\nend\n"
        self.write("own/.editorconfig", b"root = true\n[*.sql]\nsqlindent_rules = host\n"
                   b"sqlindent_through_blank_lines = TRUE\n[bad.sql]\nsqlindent_rules = vim\n"
                   b"[dialect.sql]\nsqlindent_dialect = cobol\n")
        for name in ("own/a.sql", "own/bad.sql", "own/dialect.sql"):
            self.write(name, text)
        through = self.run_in(["--rules", "host", "--through-blank-lines"], stdin=text).stdout
        self.assertNotEqual(through, self.run_in(["--rules", "host"], stdin=text).stdout)
        self.assertEqual(self.run_in(["own/a.sql"], defaults=True).stdout, through)
        self.assertEqual(self.run_in(["--stdin-filename", "own/a.sql"], stdin=text, defaults=True).stdout,
                         through)
        for name, words in (("own/bad.sql", b"sqlindent_rules = vim"),
                            ("own/dialect.sql", b"sqlindent_dialect = cobol")):
            with self.subTest(file=name):
                result = self.run_in([name], defaults=True)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn(words, result.stderr)
                # Given on the command line, the property is not needed.
                option = ["--rules", "host"] if b"rules" in words else ["--dialect", "auto"]
                self.assertEqual(self.run_in([*option, name], defaults=True).returncode, 0)

    def test_standard_input_takes_only_the_command_line(self):
        result = self.run_in([], stdin=BLOCK)
        self.assertEqual(result.stdout, b"begin\n    if a then\n        x\n    end if\nend\n")

    def test_standard_input_named_by_stdin_filename(self):
        # The named file need not exist: only its path is used.
        for name, args, expected in self.CASES:
            with self.subTest(file=name, args=args):
                result = self.run_in(args + ["--stdin-filename", name], stdin=BLOCK)
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)
        named = ["--stdin-filename", "sub/a.sql"]
        cases = [
            (["--check", *named], 1, b"sub/a.sql\n", b""),
            (["--check", *named, "-"], 1, b"sub/a.sql\n", b""),
            # Files named on the command line keep their own names.
            (["--check", "--stdin-filename", "x.sql", "sub/a.sql"], 1, b"sub/a.sql\n", b""),
            (["--diff", *named], 1, b"--- sub/a.sql\t", b""),
            (["--stdin-filename=bad/f.sql"], 2, b"", b"sqlindent: bad/f.sql: "),
        ]
        self.write("sub/a.sql", BLOCK)
        self.write("bad/.editorconfig", b"[*.sql\n")
        for args, status, stdout, stderr in cases:
            with self.subTest(args=args):
                result = self.run_in(args, stdin=BLOCK)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stdout.startswith(stdout), result.stdout)
                self.assertTrue(result.stderr.startswith(stderr), result.stderr)

    def test_vim_filter_with_stdin_filename(self):
        # The buffer goes through the tool as Vim's filter command sends it,
        # and takes the settings of the file it is the buffer of; %:S gives
        # the tool a file name with a space as one word.  In Vim and in
        # Neovim, each with its home, cache and state in the test's folder.
        home = self.path("home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config",
                   XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_STATE_HOME=home + "/state")
        self.write("sub dir/.editorconfig", b"[*.sql]\nindent_size = tab\ntab_width = 3\n")
        editors = {"vim": ["vim", "-Nu", "NONE", "-i", "NONE", "-n", "-es"],
                   "nvim": ["nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n"]}
        for name, command in editors.items():
            with self.subTest(editor=name):
                self.write("sub dir/tab file.sql", BLOCK)
                try:
                    editor = subprocess.run(command + ["-c", "%!" + SQLINDENT + " --stdin-filename %:S",
                                                       "-c", "wq", "sub dir/tab file.sql"],
                                            cwd=self.dir, env=env, capture_output=True, timeout=20,
                                            check=False)
                except FileNotFoundError:
                    self.skipTest(name + " is not installed")
                self.assertEqual(editor.returncode, 0, editor.stderr)
                self.assertEqual(self.read("sub dir/tab file.sql"),
                                 b"begin\n\tif a then\n\t\tx\n\tend if\nend\n")

    def test_broken_editorconfig_is_an_error_for_the_file(self):
        self.write("bad/.editorconfig", b"[*.sql\nindent_size = 2\n")
        self.write("bad/f.sql", BLOCK)
        self.write("good.other", SIMPLE)
        result = self.run_in(["-i", "bad/f.sql", "good.other"])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"sqlindent: bad/f.sql: ", result.stderr)
        self.assertIn(b"line 1", result.stderr)
        self.assertEqual(self.read("bad/f.sql"), BLOCK)
        self.assertEqual(self.read("good.other"), SIMPLE_REINDENTED)


class EditorConfigOncePerRun(Folder):
    """A run reads each .editorconfig once and gives a file the library's
    answer for another whose globs match alike: every file must get what it
    gets in a run of its own, whatever form its globs take."""

    GLOBS = ["*.sql", "a.sql", "*", "{a,b}.sql", "*.{sql,txt}", "{x.sql,*.txt}", "a*.sql",
             "sub/*.sql", "sub/**.sql", "/sub/a.sql", "{sub,other}/**.sql", "*.SQL",
             # Forms the run leaves to the library file by file.
             "**.sql", "[ab].sql", "{1..3}.sql", "sub/**/a.sql", "{a}.sql"]
    NAMES = ["a.sql", "b.sql", "1.sql", "x.sql", "ab.sql", "A.SQL", "notes.txt",
             "{a}.sql",
             "sub/a.sql", "sub/b.txt", "sub/deep/a.sql", "other/c.sql", "subx/a.sql"]

    def test_every_file_as_in_a_run_of_its_own(self):
        files = []
        for number, glob in enumerate(self.GLOBS):
            folder = "g%d" % number
            # Two sections, the second overriding the first where both match.
            self.write(folder + "/.editorconfig",
                       b"root = true\n[*]\nindent_size = 2\n\n[%s]\nindent_size = 3\n"
                       % glob.encode())
            for name in self.NAMES:
                files.append(self.write(folder + "/" + name, SIMPLE))
        alone = {}
        for path in files:
            result = self.run_in([path])
            self.assertEqual(result.returncode, 0, result.stderr)
            alone[path] = result.stdout
        for glob_number in range(len(self.GLOBS)):
            outputs = {alone[p] for p in files if "/g%d/" % glob_number in p}
            with self.subTest(glob=self.GLOBS[glob_number]):
                # Every glob but "*" matches some of the names and not others.
                self.assertEqual(len(outputs), 1 if self.GLOBS[glob_number] == "*" else 2)
        for jobs in ["1", "3"]:
            with self.subTest(jobs=jobs):
                result = self.run_in(["-j", jobs, *files])
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(result.stdout, b"".join(alone[p] for p in files))

    def test_a_change_during_the_run_is_seen(self):
        # Changed in place to the same size: the time tells the change.
        self.write(".editorconfig", b"root = true\n[*.sql]\nindent_size = 2\n")
        self.write("a.sql", SIMPLE)
        self.write("b.sql", SIMPLE)
        process = subprocess.Popen([SQLINDENT, *HOST, "-j1", "a.sql", "missing.sql", "-", "b.sql"],
                                   cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # The message about the missing file comes once a.sql is done; the
        # run then waits for standard input.
        message = process.stderr.readline()
        self.assertIn(b"missing.sql", message)
        before = os.stat(self.path(".editorconfig"))
        self.write(".editorconfig", b"root = true\n[*.sql]\nindent_size = 3\n")
        os.utime(self.path(".editorconfig"), ns=(before.st_atime_ns, before.st_mtime_ns + 10**10))
        out, _ = process.communicate(SIMPLE)
        self.assertEqual(process.returncode, 2)
        two = SIMPLE_REINDENTED.replace(b"    ", b"  ")
        three = SIMPLE_REINDENTED.replace(b"    ", b"   ")
        self.assertEqual(out, two + SIMPLE_REINDENTED + three)


def without_times(diff):
    """A diff with the time stamps of its headers left out."""
    return re.sub(rb"(?m)^((?:---|\+\+\+) .*)\t[^\t\n]*$", rb"\1", diff)


class CheckAndDiff(Folder):
    def test_exit_status_and_output(self):
        good = SIMPLE_REINDENTED
        bad = SIMPLE
        diff = (b"--- bad.sql\n+++ bad.sql\n@@ -1,7 +1,7 @@\n begin\n-if a > 0 then\n-x := 1;\n"
                b"-else\n-x := 2;\n-end if;\n+    if a > 0 then\n+        x := 1;\n+    else\n"
                b"+        x := 2;\n+    end if;\n end\n")
        cases = [
            (["--check", "good.sql"], 0, b""),
            (["--diff", "good.sql"], 0, b""),
            (["--check", "bad.sql"], 1, b"bad.sql\n"),
            (["--check", "good.sql", "bad.sql", "good.sql"], 1, b"bad.sql\n"),
            (["--diff", "bad.sql"], 1, diff),
            (["--diff", "good.sql", "bad.sql"], 1, diff),
            (["--check", "bad.sql", "missing.sql"], 2, b"bad.sql\n"),
        ]
        self.write("good.sql", good)
        self.write("bad.sql", bad)
        for args, status, output in cases:
            with self.subTest(args=args):
                result = self.run_in(args)
                self.assertEqual((result.returncode, without_times(result.stdout)), (status, output),
                                 result.stderr)
                self.assertEqual(self.read("bad.sql"), bad)

    def test_headers_are_those_of_gnu_diff(self):
        # The name, a tab and the time stamps: the original's modification
        # time, then the time of the diff.
        self.write("bad.sql", SIMPLE)
        os.utime(self.path("bad.sql"), ns=(0, 1_234_567_890_123_456_789))
        env = dict(os.environ, TZ="UTC")
        result = sqlindent(["--diff", "bad.sql"], cwd=self.dir, env=env)
        header = result.stdout.split(b"\n")[:2]
        # Windows keeps file times in steps of 100 ns.
        nanoseconds = b"123456700" if WINDOWS else b"123456789"
        self.assertEqual(header[0], b"--- bad.sql\t2009-02-13 23:31:30.%s +0000" % nanoseconds)
        self.assertRegex(header[1], rb"^\+\+\+ bad\.sql\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{9} \+0000$")

    def test_diff_applies_with_patch_whatever_the_name_and_the_last_line(self):
        cases = [
            # The last line, without newline, loses all its white space: it
            # is no line at all in the result.
            ("ws.sql", b"SELECT 1;\n  ", b"@@ -1,2 +1 @@\n SELECT 1;\n-  \n\\ No newline at end of file\n"),
            ("a b.sql", SIMPLE, None),
        ]
        if WINDOWS:
            # Windows allows no tab, quote, backslash or control byte.
            cases += [("caf\xe9 \u00fc & it's; [1].sql", SIMPLE, None)]
        else:
            cases += [
                ("tab\there.sql", SIMPLE, None),
                ('quote"and\\slash.sql', SIMPLE, None),
                ("caf\xe9 \x01.sql", SIMPLE, None),
            ]
        for name, text, hunks in cases:
            with self.subTest(name=name):
                # Windows names are Unicode: UTF-8 bytes on Linux under Wine.
                path = self.write(os.fsdecode(name.encode("utf-8" if WINDOWS else "latin-1")), text)
                diff = self.run_in(["--diff", os.path.basename(path)])
                self.assertEqual(diff.returncode, 1, diff.stderr)
                if hunks is not None:
                    self.assertEqual(diff.stdout[diff.stdout.index(b"\n@@") + 1:], hunks)
                expected = self.run_in([os.path.basename(path)]).stdout
                patched = subprocess.run(["patch", "-p0", "-s", "--binary"], input=diff.stdout,
                                         cwd=self.dir, capture_output=True, check=False)
                self.assertEqual(patched.returncode, 0, patched.stdout + patched.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), expected)
                os.unlink(path)

    def test_diff_applies_to_give_the_rewritten_file(self):
        # A well indented text with a few lines put out of place: changes far
        # apart and near each other, CRLF lines and a last line without
        # newline.
        lines = ([b"begin"] + [b"    select %d;" % i for i in range(30)]
                 + [b"    if a then\r", b"        y;\r", b"    end if;\r"]
                 + [b"    select %d;" % i for i in range(30)] + [b"end"])
        right = b"\n".join(lines)
        wrong = list(lines)
        # Hunks: 1-2; 20 and 27 (six lines apart: joined); 35 (seven lines
        # after 27: a hunk of its own); 50; 64.
        for n, white in ((1, b""), (2, b"\t"), (20, b"  "), (27, b" "), (35, b""), (50, b"      "),
                         (64, b"   ")):
            wrong[n] = white + wrong[n].lstrip(b" \t")
        text = b"\n".join(wrong)
        self.write("f.sql", text)
        diff = self.run_in(["--diff", "f.sql"])
        self.assertEqual(diff.returncode, 1, diff.stderr)
        self.assertEqual(diff.stdout.count(b"\n@@ "), 5)
        self.assertTrue(diff.stdout.endswith(b"+end\n\\ No newline at end of file\n"))
        self.write("f.diff", diff.stdout)
        patched = subprocess.run(["patch", "--binary", "-s", "-o", self.path("patched.sql"),
                                  self.path("f.sql"), self.path("f.diff")],
                                 capture_output=True, check=False)
        self.assertEqual(patched.returncode, 0, patched.stdout + patched.stderr)
        self.assertEqual(self.run_in(["-i", "f.sql"]).returncode, 0)
        self.assertEqual(self.read("patched.sql"), right)
        self.assertEqual(self.read("f.sql"), right)

        # The hunks are those of diff -u on the same two files.
        self.write("orig.sql", text)
        reference = subprocess.run(["diff", "-u", self.path("orig.sql"), self.path("f.sql")],
                                   capture_output=True, check=False).stdout
        ours = diff.stdout
        self.assertEqual(ours[ours.index(b"\n@@ ") + 1:], reference[reference.index(b"\n@@ ") + 1:])


class InPlace(Folder):
    def test_rewrites_only_what_changes(self):
        self.write("changed.sql", SIMPLE, mode=0o640)
        self.write("same.sql", SIMPLE_REINDENTED, mode=0o604)
        os.utime(self.path("same.sql"), (1_000_000, 1_000_000))
        before = os.stat(self.path("same.sql"))
        result = self.run_in(["-i", "changed.sql", "same.sql"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(self.read("changed.sql"), SIMPLE_REINDENTED)
        after = os.stat(self.path("same.sql"))
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        if not WINDOWS:  # Windows has attributes (a fault case), not mode bits
            self.assertEqual(stat.S_IMODE(os.stat(self.path("changed.sql")).st_mode), 0o640)
            self.assertEqual(stat.S_IMODE(after.st_mode), 0o604)
        self.assertEqual(self.leftovers(), [])

    def test_first_change_far_down(self):
        # The unchanged beginning is copied over from the original.
        prefix = b"".join(b"select %d from t;\n" % i for i in range(20000))
        self.write("f.sql", prefix + b"begin\nx\nend\n")
        self.assertEqual(self.run_in(["--in-place", "f.sql"]).returncode, 0)
        self.assertEqual(self.read("f.sql"), prefix + b"begin\n    x\nend\n")

    def test_symbolic_link_is_followed(self):
        self.write("real/f.sql", SIMPLE, mode=0o600)
        os.symlink("real/f.sql", self.path("link.sql"))
        result = self.run_in(["-i", "link.sql"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.path("link.sql")))
        self.assertEqual(self.read("real/f.sql"), SIMPLE_REINDENTED)
        if not WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(self.path("real/f.sql")).st_mode), 0o600)
        self.assertEqual(os.listdir(self.path("real")), ["f.sql"])


class Errors(Folder):
    def test_errors_name_the_file_and_leave_it_intact(self):
        os.mkfifo(self.path("pipe.sql"))
        os.symlink("nowhere.sql", self.path("dangling.sql"))
        self.write("readonly.sql", SIMPLE, mode=0o444)
        cases = [
            (["missing.sql"], b"sqlindent: missing.sql: No such file or directory\n"),
            (["-i", "missing.sql"], b"sqlindent: missing.sql: No such file or directory\n"),
            (["-i", "readonly.sql"], b"sqlindent: readonly.sql: Permission denied\n"),
            (["-i", "dangling.sql"], b"sqlindent: dangling.sql: No such file or directory\n"),
            (["-i", "pipe.sql"], b"sqlindent: pipe.sql: not a regular file\n"),
        ]
        for args, message in cases:
            for jobs in ["1", "3"]:
                with self.subTest(args=args, jobs=jobs):
                    # The other files are processed all the same.
                    self.write("a.sql", SIMPLE)
                    self.write("z.sql", SIMPLE)
                    mode = args[:-1]
                    result = self.run_in(["-j", jobs, *mode, "a.sql", args[-1], "z.sql"])
                    self.assertEqual((result.returncode, result.stderr), (2, message))
                    self.assertEqual(self.read("readonly.sql"), SIMPLE)
                    if mode == ["-i"]:
                        self.assertEqual(self.read("a.sql"), SIMPLE_REINDENTED)
                        self.assertEqual(self.read("z.sql"), SIMPLE_REINDENTED)
                        self.assertEqual(result.stdout, b"")
                    elif mode == []:
                        self.assertEqual(result.stdout, SIMPLE_REINDENTED * 2)
        self.assertEqual(self.leftovers(), [])

    def test_full_output_device(self):
        self.write("f.sql", SIMPLE)
        for args in (["f.sql"], ["--diff", "f.sql"], ["--check", "f.sql"], ["-j", "2", "f.sql", "f.sql"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    result = run(args, cwd=self.dir, stdout=full)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr, b"sqlindent: <stdout>: No space left on device\n")
                self.assertEqual(self.read("f.sql"), SIMPLE)

    def test_input_file_is_output_file(self):
        if WINDOWS:
            # Wine gives a standard stream inherited from a Linux process the
            # volume serial number 0, so its identity never matches the file's.
            self.skipTest("only a real Windows tells a redirected standard output's file")
        cases = [
            (["f.sql"], None),
            (["-j", "1", "a.sql", "f.sql"], SIMPLE_REINDENTED),
            (["-j", "3", "a.sql", "f.sql"], SIMPLE_REINDENTED),
            (["--diff", "f.sql"], None),
            (["--check", "f.sql"], None),
            (["-"], None),
        ]
        for args, appended in cases:
            with self.subTest(args=args):
                self.write("a.sql", SIMPLE)
                self.write("f.sql", SIMPLE)
                with open(self.path("f.sql"), "ab") as out, open(self.path("f.sql"), "rb") as source:
                    result = subprocess.run([SQLINDENT, *args], cwd=self.dir, stdin=source,
                                            stdout=out, stderr=subprocess.PIPE, timeout=20,
                                            check=False)
                name = b"<stdin>" if args == ["-"] else b"f.sql"
                self.assertEqual((result.returncode, result.stderr),
                                 (2, b"sqlindent: %s: input file is output file\n" % name))
                self.assertEqual(self.read("f.sql"), SIMPLE + (appended or b""))
        # Emptied by the shell before the tool runs: nothing left to read, no
        # harm, as with cat.
        with open(self.path("f.sql"), "wb") as out:
            result = subprocess.run([SQLINDENT, "f.sql"], cwd=self.dir, stdout=out,
                                    stderr=subprocess.PIPE, check=False)
        self.assertEqual((result.returncode, result.stderr, self.read("f.sql")), (0, b"", b""))

    def test_usage_errors(self):
        self.write("f.sql", SIMPLE)
        cases = [["--indent", "0", "f.sql"], ["--indent"], ["--tab-width", "x", "f.sql"],
                 ["--lines", "3:1", "f.sql"], ["--lines", "0:2", "f.sql"], ["--lines", "7", "f.sql"],
                 ["--bogus", "f.sql"], ["-i"], ["-i", "-"], ["--check", "--diff", "f.sql"],
                 ["-j", "0", "f.sql"], ["--use-tabs=yes", "f.sql"], ["--indent", "-4", "f.sql"],
                 ["--stdin-filename"], ["--stdin-filename=", "f.sql"],
                 # Standard input is one stream: read once.
                 ["-", "-"], ["f.sql", "-", "-"], ["--check", "-", "f.sql", "-"],
                 # Wider steps than 1000 columns turn small files into huge ones.
                 ["--indent", "1001", "f.sql"], ["--tab-width=2147483647", "f.sql"],
                 ["--indent", "99999999999", "f.sql"]]
        for args in cases:
            with self.subTest(args=args):
                result = self.run_in(args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertTrue(result.stderr.startswith(b"sqlindent: "), result.stderr)
                self.assertIn(b"--help", result.stderr)
                self.assertEqual(self.read("f.sql"), SIMPLE)


class CommandLine(Folder):
    def test_help_and_version(self):
        for args in (["--help"], ["-h"]):
            result = self.run_in(args)
            self.assertEqual(result.returncode, 0)
            for option in (b"--in-place", b"--check", b"--diff", b"--indent", b"--tab-width",
                           b"--use-tabs", b"--lines", b"--through-blank-lines", b"--jobs",
                           b"--stdin-filename", b"EXIT STATUS"):
                self.assertIn(option, result.stdout)
        for args in (["--version"], ["-V"]):
            result = self.run_in(args)
            self.assertEqual(result.returncode, 0)
            self.assertRegex(result.stdout.decode(), r"^sqlindent \d+\.\d+\.\d+\n$")

    def test_standard_input_and_files_in_order(self):
        self.write("a.sql", SIMPLE)
        self.write("-x.sql", b"begin\nx\n")
        cases = [
            ([], SIMPLE_REINDENTED),
            (["-"], SIMPLE_REINDENTED),
            (["a.sql", "-", "a.sql"], SIMPLE_REINDENTED * 3),
            (["--", "-x.sql"], b"begin\n    x\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_in(args, stdin=SIMPLE)
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)

    def test_parallel_runs_keep_the_order_of_the_files(self):
        names = []
        for i in range(24):
            name = "f%02d.sql" % i
            body = b"".join(b"begin\nselect %d;\nend\n" % j for j in range(i * 300)) + b"  end\n" * (i % 3)
            self.write(name, body)
            names.append(name)
        names[5] = "missing.sql"
        names[17] = "f03.sql"
        for mode in ([], ["--check"], ["--diff"]):
            with self.subTest(mode=mode):
                serial = self.run_in(["-j", "1", *mode, *names])
                self.assertEqual(serial.returncode, 2)
                self.assertIn(b"missing.sql", serial.stderr)
                for jobs in ("4", "24"):
                    parallel = self.run_in(["-j", jobs, *mode, *names])
                    self.assertEqual((parallel.returncode, without_times(parallel.stdout),
                                      parallel.stderr),
                                     (serial.returncode, without_times(serial.stdout),
                                      serial.stderr))
                default = self.run_in([*mode, *names])
                self.assertEqual(without_times(default.stdout), without_times(serial.stdout))

    def test_first_file_streams_while_it_is_read(self):
        # The file at the head of the output order writes straight through:
        # its output comes while its input is still open, whatever the jobs.
        self.write("a.sql", SIMPLE)
        chunk = SIMPLE * 20000
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                process = subprocess.Popen([SQLINDENT, "-j", jobs, "-", "a.sql"], cwd=self.dir,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL)
                output = []
                reader = threading.Thread(
                    target=lambda: output.extend(iter(lambda: process.stdout.read1(1 << 16), b"")))
                reader.start()
                process.stdin.write(chunk)
                process.stdin.flush()
                # Far less than the chunk's output, far more than any buffer.
                deadline = time.monotonic() + 20
                while sum(map(len, list(output))) < 512 * 1024:
                    self.assertLess(time.monotonic(), deadline, "no output while the input is open")
                    time.sleep(0.001)
                process.stdin.close()
                reader.join(timeout=20)
                process.stdout.close()
                self.assertEqual((process.wait(timeout=20), b"".join(output)),
                                 (0, SIMPLE_REINDENTED * 20001))

class Pieces(Folder):
    """One file re-indented in pieces on several workers gives, in every mode,
    the bytes of the walk from top to bottom: -j1 with one block larger than
    the file.  Small blocks (SQLINDENT_BLOCK_SIZE) make many pieces of small
    files: pieces smaller and larger than a block, lines longer than one."""

    LINES = [b"begin", b"end", b"end;", b"if a > 0 then", b"else", b"elseif b then", b"end if;",
             b"case x", b"when 1 then", b"end case;", b"while x loop", b"end loop;",
             b"for r in c do", b"end for;", b"select 1;", b"x := x + 1;", b"  ", b"\t",
             b"END$$", b"ELSEIF c THEN", b"-- sqlindent: off", b"-- sqlindent: on"]

    def random_file(self, rng, blank_lines):
        lines = []
        for _ in range(rng.randrange(1, 400)):
            if blank_lines and rng.random() < 0.08:
                lines.append(b"")
                continue
            white = bytes(rng.choice(b" \t") for _ in range(rng.choice([0, 0, 1, 2, 4, 9])))
            lines.append(white + rng.choice(self.LINES))
        if rng.random() < 0.2:
            lines.insert(rng.randrange(len(lines)), b"  select '" + b"x" * 3000 + b"';")
        ends = [rng.choice([b"\n", b"\r\n"]) if rng.random() < 0.3 else b"\n" for _ in lines]
        text = b"".join(line + end for line, end in zip(lines, ends))
        if rng.random() < 0.3:
            text = text[:-len(ends[-1])]  # no final newline
        return text

    def outcome(self, args, text, env):
        """(status, stdout, stderr, the file afterwards) of one run on a copy."""
        self.write("p.sql", text)
        result = sqlindent([*args, "p.sql"], cwd=self.dir, env=env, stdin=subprocess.DEVNULL)
        stdout = result.stdout
        if stdout.startswith(b"--- "):
            # The diff headers' times are those of the copy and of the run.
            lines = stdout.split(b"\n", 2)
            stdout = b"\n".join([lines[0].split(b"\t")[0], lines[1].split(b"\t")[0], lines[2]])
        return result.returncode, stdout, result.stderr, self.read("p.sql")

    def test_parallel_output_equals_the_walk_from_top_to_bottom(self):
        import random
        rng = random.Random(1234)
        modes = [[], ["-i"], ["--check"], ["--diff"], ["--lines", "3:40", "--lines", "90:95"],
                 ["--through-blank-lines"], ["--use-tabs", "--indent", "2"]]
        whole = dict(os.environ, SQLINDENT_BLOCK_SIZE=str(1 << 30))
        for n in range(PIECES_FILES):
            text = self.random_file(rng, blank_lines=n % 4 != 0)
            for mode in modes:
                expected = self.outcome(["-j1", *mode], text, whole)
                self.assertIn(expected[0], (0, 1))
                for block in ("16", "300", "2000"):
                    for jobs in ("1", "4", "16"):
                        with self.subTest(file=n, mode=mode, block=block, jobs=jobs):
                            env = dict(os.environ, SQLINDENT_BLOCK_SIZE=block)
                            self.assertEqual(self.outcome(["-j", jobs, *mode], text, env), expected)
            # Standard input is cut the same way.
            reference = run(["-j1"], stdin=text, defaults=True)
            env = dict(os.environ, SQLINDENT_BLOCK_SIZE="100")
            piped = sqlindent(["-j4"], input=text, env=env)
            self.assertEqual((piped.returncode, piped.stdout), (reference.returncode, reference.stdout))

class HostRules(Folder):
    """The host rules as the tools read them: a line whose first word is END,
    ELSE or ELSEIF closes a block however it goes on, so that a file typed in
    the host editor stays as it is."""

    TYPED = (b"CREATE PROCEDURE p()\n"
             b"BEGIN\n"
             b"    DECLARE x INT;\n"
             b"    BEGIN\n"
             b"        SET x = 1;\n"
             b"    END;\n"
             b"    IF x THEN\n"
             b"        SET x = 2;\n"
             b"    ELSEIF y THEN\n"
             b"        SET x = 3;\n"
             b"    END IF;\n"
             b"END\n")

    def test_a_file_as_the_host_leaves_it_typed_passes_check(self):
        self.write("typed.sql", self.TYPED)
        result = self.run_in(["--rules", "host", "--check", "typed.sql"])
        self.assertEqual((result.returncode, result.stdout), (0, b""), result.stderr)
        flat = b"".join(line.lstrip() + b"\n" for line in self.TYPED.splitlines())
        self.assertEqual(self.run_in(["--rules", "host"], stdin=flat).stdout, self.TYPED)

    def test_closing_words(self):
        # [the line after "    SET x = 1;", step 4, where it goes]
        cases = [(b"END;", 0), (b"END$$", 0), (b"END@", 0), (b"END//", 0), (b"END--x", 0),
                 (b"ELSE;", 0), (b"ELSEIF b THEN", 0), (b"ElseIf(x) Then", 0), (b"END IF;", 0),
                 (b"END_DATE := 1;", 4), (b"ENDING;", 4), (b"ENDIF", 4), (b"ELSE_FLAG := 1;", 4),
                 (b"ELSEWHERE", 4), (b"WHEN 1 THEN SET a = 1;", 4), (b"end\xc3\xbc := 1;", 4)]
        for line, width in cases:
            with self.subTest(line=line):
                text = b"BEGIN\n    SET x = 1;\n" + line + b"\n"
                for lines in ([], ["--lines", "3:3"]):
                    result = self.run_in(["--rules", "host", *lines], stdin=text)
                    self.assertEqual(result.stdout.split(b"\n")[2], b" " * width + line)

    def test_lines_switched_off_keep_their_bytes(self):
        text = (b"begin\n"
                b"x;\n"
                b"  -- sqlindent: off\n"
                b"   if a then\n"
                b"\n"
                b" y;\n"
                b"--SQLINDENT:ON\n"
                b"z;\n"
                b"end\n")
        expected = text.replace(b"\nx;", b"\n    x;").replace(b"\nz;", b"\nz;")
        self.write("off.sql", text)
        for args in ([], ["-j4"], ["--lines", "1:9"]):
            with self.subTest(args=args):
                env = dict(os.environ, SQLINDENT_BLOCK_SIZE="8")  # a piece after the empty line
                result = sqlindent(["--rules", "host", *args, "off.sql"], cwd=self.dir, env=env)
                self.assertEqual(result.stdout, expected, result.stderr)
        # "z;" follows the switch comment as it stands, at column 0.
        self.assertEqual(self.run_in(["--rules", "host", "-i", "off.sql"]).returncode, 0)
        self.assertEqual(self.read("off.sql"), expected)

    def test_a_byte_order_mark_is_no_part_of_the_first_line(self):
        result = self.run_in(["--rules", "host"],
                             stdin=b"\xef\xbb\xbfBEGIN\nSET v_total = 0;\n  END\n")
        self.assertEqual(result.stdout, b"\xef\xbb\xbfBEGIN\n    SET v_total = 0;\nEND\n")
        # A closing first line moves after the mark, which stays first.
        result = self.run_in(["--rules", "host"], stdin=b"\xef\xbb\xbf   END\n")
        self.assertEqual(result.stdout, b"\xef\xbb\xbfEND\n")

    def test_a_rule_set_that_does_not_exist(self):
        for args in (["--rules", "vim"], ["--dialect", "cobol"]):
            with self.subTest(args=args):
                result = self.run_in(args, stdin=b"begin\n")
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"invalid value", result.stderr)


SQL_EXTENSIONS = (".sql", ".psql", ".pgsql", ".plsql", ".pls", ".pkb", ".pks", ".prc", ".fnc",
                  ".trg", ".tsql", ".ddl", ".db2", ".mysql")


class Folders(Folder):
    """Folders on the command line, walked for SQL files in the order of
    their names, leaving out what git leaves out and what --exclude names."""

    # Each file needs re-indenting, so that --check names every file found.
    TREE = {
        # The extensions, in either letter case, and names that are not SQL.
        "a.sql": SIMPLE, "upper.SQL": SIMPLE, "p.PKB": SIMPLE, "notes.txt": SIMPLE,
        "noext": SIMPLE, "a.sql.bak": SIMPLE,
        **{"ext/e" + extension: SIMPLE for extension in SQL_EXTENSIONS},
        "donn\u00e9es/\u00e9t\u00e9.sql": SIMPLE,
        # Hidden names, at any depth.
        ".hidden/h.sql": SIMPLE, ".h.sql": SIMPLE, "sub/.x.sql": SIMPLE,
        # .gitignore at the top: comments, anchoring, classes, escapes,
        # trailing blanks, "**", folders only, negation.
        ".gitignore": (b"# a comment.sql\n"
                       b"*.gen.sql\n"
                       b"!keep.gen.sql\n"
                       b"/top.sql\n"
                       b"build/\n"
                       b"gen.sql/\n"
                       b"docs/**/*.sql\n"
                       b"**/tmp\n"
                       b"\\#hash.sql\n"
                       b"trailing.sql   \n"
                       b"[xy]?.sql\n"
                       b"[0-9]*.sql\r\n"
                       b"logs/*\n"
                       b"!logs/wanted.sql\n"
                       b"a/**/b.sql\n"),
        "x.gen.sql": SIMPLE, "keep.gen.sql": SIMPLE, "top.sql": SIMPLE, "sub/top.sql": SIMPLE,
        "build/b.sql": SIMPLE, "sub/build/b.sql": SIMPLE,
        "gen.sql/inner.sql": SIMPLE, "sub/gen.sql": SIMPLE,
        "docs/d.sql": SIMPLE, "docs/deep/er/d.sql": SIMPLE, "docs/kept.pks": SIMPLE,
        "deep/tmp/t.sql": SIMPLE, "tmp/t.sql": SIMPLE, "deep/tmpx/t.sql": SIMPLE,
        "#hash.sql": SIMPLE, "trailing.sql": SIMPLE, "xa.sql": SIMPLE, "za.sql": SIMPLE,
        "x.sql": SIMPLE, "1a.sql": SIMPLE, "logs/old.sql": SIMPLE, "logs/wanted.sql": SIMPLE,
        "a/b.sql": SIMPLE, "a/x/y/b.sql": SIMPLE, "a/x/c.sql": SIMPLE,
        # Nested files: a deeper one wins, and anchors to its own folder.
        "sub/.gitignore": b"!x.gen.sql\n*.pkb\n/local.sql\n",
        "sub/x.gen.sql": SIMPLE, "sub/p.pkb": SIMPLE, "sub/local.sql": SIMPLE,
        "sub/deeper/.gitignore": b"!*.pkb\n",
        "sub/deeper/local.sql": SIMPLE, "sub/deeper/q.pkb": SIMPLE,
        # For .git/info/exclude.
        "excluded.sql": SIMPLE,
    }

    def listed(self, result):
        text = result.stdout.decode("utf-8")
        if WINDOWS:
            text = text.replace("\\", "/")
        return text.splitlines()

    def make(self, tree, under=""):
        for name, data in tree.items():
            self.write(os.path.join(under, name), data)

    @staticmethod
    def exclude(glob):
        # sqlindent.exe expands the wildcards of a separate argument, as
        # Windows programs do; not those of "--exclude=GLOB", which names
        # no file.
        return ["--exclude=" + glob] if WINDOWS else ["--exclude", glob]

    @staticmethod
    def in_walk_order(paths):
        return sorted(paths, key=lambda path: path.split("/"))

    def git_lists(self, prefix=""):
        """The SQL files that git takes for neither hidden nor ignored."""
        result = subprocess.run(["git", "ls-files", "-z", "--others", "--exclude-standard"],
                                cwd=self.dir, capture_output=True, check=True)
        paths = [p for p in result.stdout.decode("utf-8").split("\0") if p.startswith(prefix)]
        return self.in_walk_order(
            p for p in paths
            if not any(part.startswith(".") for part in p.split("/"))
            and os.path.splitext(p)[1].lower() in SQL_EXTENSIONS)

    def test_the_files_git_lists_in_the_order_of_their_names(self):
        self.make(self.TREE)
        subprocess.run(["git", "init", "-q", self.dir], check=True)
        with open(os.path.join(self.dir, ".git", "info", "exclude"), "ab") as f:
            f.write(b"excluded.sql\n")
        expected = self.git_lists()
        # The rules do their part: much is left out, and much is not.
        self.assertGreater(len(expected), 20)
        sql = [n for n in self.TREE if os.path.splitext(n)[1].lower() in SQL_EXTENSIONS]
        self.assertGreaterEqual(len(sql) - len(expected), 20)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                result = self.run_in(["-j", jobs, "--check", "."])
                self.assertEqual((result.returncode, result.stderr), (1, b""))
                self.assertEqual(self.listed(result), ["./" + p for p in expected])
        # A folder further down takes the rules of the folders above it.
        result = self.run_in(["--check", "sub"])
        self.assertEqual(self.listed(result), self.git_lists("sub/"))
        result = self.run_in(["--check", "sub/deeper/"])
        self.assertEqual(self.listed(result), self.git_lists("sub/deeper/"))
        # Outside a git work tree only .gitignore files count.
        shutil.rmtree(self.path(".git"))
        result = self.run_in(["--check", "."])
        self.assertEqual(self.listed(result),
                         ["./" + p for p in self.in_walk_order([*expected, "excluded.sql"])])

    def test_exclude(self):
        self.make({name: SIMPLE for name in (
            "a.sql", "gen/x.sql", "gen/sub/y.sql", "lib/gen.sql", "lib/gen/z.sql",
            "lib/q_test.sql", "tests/t.sql", "old.sql/k.sql")})
        everything = ["a.sql", "gen/sub/y.sql", "gen/x.sql", "lib/gen/z.sql", "lib/gen.sql",
                      "lib/q_test.sql", "old.sql/k.sql", "tests/t.sql"]
        cases = [
            # A name matches at any depth: folders and files.
            (["gen"], ["a.sql", "lib/gen.sql", "lib/q_test.sql", "old.sql/k.sql", "tests/t.sql"]),
            (["x.sql"], [p for p in everything if p != "gen/x.sql"]),
            # A path is taken from the folder walked.
            (["gen/sub"], [p for p in everything if p != "gen/sub/y.sql"]),
            (["lib/**"], [p for p in everything if not p.startswith("lib/")]),
            (["**/*_test.sql", "tests"],
             [p for p in everything if p not in ("lib/q_test.sql", "tests/t.sql")]),
            # A "/" at the end: folders only.
            (["*.sql/"], [p for p in everything if p != "old.sql/k.sql"]),
            (["*.sql"], []),
            (["nothing"], everything),
        ]
        for globs, expected in cases:
            with self.subTest(globs=globs):
                args = [arg for glob in globs for arg in self.exclude(glob)]
                result = self.run_in(["--check", *args, "."])
                self.assertEqual((result.returncode, result.stderr), (1 if expected else 0, b""))
                self.assertEqual(self.listed(result), ["./" + p for p in expected])
        # Taken from the folder named, not from the working folder.
        result = self.run_in(["--check", *self.exclude("sub/*"), "gen"])
        self.assertEqual(self.listed(result), ["gen/x.sql"])
        result = self.run_in(["--exclude", "", "."])
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"invalid value '' for --exclude", result.stderr)

    def test_files_named_are_taken_whatever_the_rules(self):
        self.make({".gitignore": b"ign.sql\nbuild/\n", "ign.sql": SIMPLE, "build/b.sql": SIMPLE,
                   ".h.sql": SIMPLE, "notes.txt": SIMPLE, "a.sql": SIMPLE})
        named = ["notes.txt", "ign.sql", "build/b.sql", ".h.sql", "a.sql"]
        result = self.run_in(["--check", *self.exclude("*"), *named])
        self.assertEqual((result.returncode, self.listed(result)), (1, named))
        # A folder named is walked though its name would be left out.
        result = self.run_in(["--check", "build", "."])
        self.assertEqual(self.listed(result), ["build/b.sql", "./a.sql"])

    def test_each_mode_on_folders_as_on_the_files_found(self):
        self.make({"src/b/c.sql": NESTED, "src/a.sql": SIMPLE, "src/z.txt": SIMPLE,
                   "src/.gitignore": b"ign.sql\n", "src/ign.sql": SIMPLE, "one.sql": NESTED,
                   "empty/notes.txt": b""})
        found = ["src/a.sql", "src/b/c.sql"]
        # As the walk spells them.
        given = [name.replace("/", "\\") for name in found] if WINDOWS else found
        for mode in ([], ["--check"], ["--diff"]):
            for jobs in ("1", "3"):
                with self.subTest(mode=mode, jobs=jobs):
                    named = self.run_in([*mode, "-j", jobs, "one.sql", *given])
                    walked = self.run_in([*mode, "-j", jobs, "one.sql", "src", "empty"])
                    self.assertNotEqual(named.stdout, b"")
                    self.assertEqual((walked.returncode, without_times(walked.stdout),
                                      walked.stderr),
                                     (named.returncode, without_times(named.stdout),
                                      named.stderr))
        expected = {name: self.run_in([name]).stdout for name in found}
        result = self.run_in(["-i", "src"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual({name: self.read(name) for name in found}, expected)
        self.assertEqual((self.read("src/ign.sql"), self.read("src/z.txt")), (SIMPLE, SIMPLE))
        self.assertEqual(self.run_in(["--check", "src"]).returncode, 0)
        # A folder without SQL files gives nothing, and is no error.
        result = self.run_in(["--check", "empty"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        # A line range belongs to one file: not to the files of a folder.
        result = self.run_in(["-i", "--lines", "1:2", "one.sql", "src"])
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn(b"--lines needs files, not a folder", result.stderr)
        self.assertEqual(self.read("one.sql"), NESTED)

    @unittest.skipIf(WINDOWS, "Wine shows Linux links as the files they lead to")
    def test_links_to_files_are_followed_and_to_folders_not(self):
        self.make({"real/a.sql": SIMPLE, "tree/own.sql": SIMPLE})
        os.symlink("../real", self.path("tree/folder"))
        os.symlink("../real/a.sql", self.path("tree/link.sql"))
        os.symlink("nowhere.sql", self.path("tree/dangling.sql"))
        os.symlink(".", self.path("tree/loop"))
        result = self.run_in(["--check", "tree"])
        self.assertEqual((result.returncode, self.listed(result), result.stderr),
                         (1, ["tree/link.sql", "tree/own.sql"], b""))
        # A link named is followed.
        self.assertEqual(self.listed(self.run_in(["--check", "tree/folder"])), ["tree/folder/a.sql"])
        self.assertEqual(self.run_in(["-i", "tree"]).returncode, 0)
        self.assertEqual(self.read("real/a.sql"), SIMPLE_REINDENTED)
        self.assertTrue(os.path.islink(self.path("tree/link.sql")))

    @unittest.skipIf(WINDOWS, "no folder permissions under Wine")
    def test_a_folder_that_cannot_be_read_is_an_error_for_it_alone(self):
        self.make({"tree/a.sql": SIMPLE, "tree/locked/x.sql": SIMPLE, "tree/z.sql": SIMPLE,
                   "rules/.gitignore": b"x.sql\n", "rules/y.sql": SIMPLE})
        # As root, permissions bind only without the capability to override them.
        wrapper = (["setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                    "--bounding-set=-dac_override,-dac_read_search"] if os.geteuid() == 0 else [])
        os.chmod(self.path("tree/locked"), 0)
        os.chmod(self.path("rules/.gitignore"), 0)
        result = subprocess.run([*wrapper, SQLINDENT, *HOST, "-i", "tree", "rules"], cwd=self.dir,
                                capture_output=True, check=False)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        # Without its rules nothing in the folder is taken.
        self.assertEqual(result.stderr, b"sqlindent: tree/locked: Permission denied\n"
                                        b"sqlindent: rules/.gitignore: Permission denied\n")
        self.assertEqual((self.read("tree/a.sql"), self.read("tree/z.sql")),
                         (SIMPLE_REINDENTED, SIMPLE_REINDENTED))
        self.assertEqual(self.read("rules/y.sql"), SIMPLE)


class Memory(Folder):
    """Streams: peak memory stays far below the size of the file."""

    def peak(self, args):
        """The tool's peak resident memory in bytes.  GNU time reports the
        peak of the program alone (this test's own memory would count in a
        child forked from it)."""
        with open(os.devnull, "wb") as null:
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", self.path("peak"),
                                     SQLINDENT, *args], cwd=self.dir,
                                    stdin=subprocess.DEVNULL, stdout=null, check=False)
        self.assertIn(result.returncode, (0, 1))
        return int(self.read("peak").split()[-1]) * 1024  # reported in kilobytes

    def test_peak_memory_on_long_lines(self):
        # Lines of 16 MB, moved and left.  Held at once: the line being read
        # (with a little read ahead), the line above, the library's copy of
        # it for the request, and the line re-indented: about 4 lines; the
        # diff adds none (its context lines go to temporary files).
        length = 16 << 20
        with open(self.path("long.sql"), "wb") as f:
            f.write(b"begin\n")
            for i in range(8):
                f.write((b"  " if i % 4 == 0 else b"    ") + b"y" * length + b"\n")
            f.write(b"end\n")
        for args in (["long.sql"], ["--diff", "long.sql"], ["-i", "long.sql"]):
            with self.subTest(args=args):
                peak = self.peak(args)
                self.assertLess(peak, 5 * length, "peak %d bytes for lines of %d" % (peak, length))

    def test_peak_memory_is_bounded_by_the_longest_line(self):
        size_mb = int(os.environ.get("SQLINDENT_MEMORY_TEST_MB", "24"))
        block = (b"create procedure p()\nbegin\ndeclare x int;\n  if x > 0 then\nset x = 1;\n"
                 b"      else\nset x = 2;\nend if;\nend\n\n")
        with open(self.path("big.sql"), "wb") as f:
            for _ in range(size_mb):
                f.write(block * (1024 * 1024 // len(block)))
        for args in (["big.sql"], ["--diff", "big.sql"], ["-i", "big.sql"]):
            with self.subTest(args=args):
                peak = self.peak(args)
                self.assertLess(peak, 12 * 1024 * 1024, "peak %d bytes for a %d MB file" % (peak, size_mb))

    def test_peak_memory_of_large_files_on_several_workers(self):
        # Files each re-indented to more than a spool holds in memory for
        # its file, on 4 workers: the head streams, and the files ahead of
        # it spool their share in memory and the rest to temporary files,
        # so that the peak is that of a few workers' buffers (about 6 MiB),
        # not of the files' output held at once (holding 1 MB of each made
        # it 12-14 MiB).  Output and order as on one worker.
        block = (b"create procedure p()\nbegin\ndeclare x int;\n  if x > 0 then\nset x = 1;\n"
                 b"      else\nset x = 2;\nend if;\nend\n\n")
        names = ["f%02d.sql" % i for i in range(12)]
        for name in names:
            with open(self.path(name), "wb") as f:
                f.write(block * (2 * 1024 * 1024 // len(block)))
        peak = self.peak(["-j4", *names])
        self.assertLess(peak, 9 * 1024 * 1024, "peak %d bytes on 4 workers" % peak)
        one = subprocess.run([SQLINDENT, "-j1", *names], cwd=self.dir, capture_output=True)
        four = subprocess.run([SQLINDENT, "-j4", *names], cwd=self.dir, capture_output=True)
        self.assertEqual((four.returncode, four.stderr), (one.returncode, one.stderr))
        self.assertTrue(four.stdout == one.stdout, "-j4 and -j1 differ")


if __name__ == "__main__":
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    unittest.main(verbosity=1, argv=sys.argv)
