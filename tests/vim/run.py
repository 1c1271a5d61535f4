"""Tests of the Vim plugin in editors/vim, in real Vims.

Each subject is a Vim 9 on a terminal of its own (a pty), which connects to
this driver over a channel (JSON over a local socket).  Keys go in through
feedkeys() as typed keys ("t"), one at a time (the driver waits until Vim is
idle again before the next) or all at once as typeahead; the Terminal group
writes them to the terminal itself, as a user's keyboard does.  The buffer,
the cursor and the messages are read back over the channel.  The cases are
those of the Neovim plugin's tests (tests/nvim), on the same fixtures, with
the server's answer as typing goes on: a line that stops closing a block goes
back to where "=" puts it, so that a typed buffer is what "=" makes of it.

Environment: SQLINDT1_VIM_PLUGIN (editors/vim), SQLINDENT_LSP (the built
server), SQLINDENT (the built sqlindent), SQLINDT1_FIXTURES (tests/fixtures),
SQLINDT1_SQL_FIXTURES (tests/fixtures/sql).
Run one group: python3 run.py GroupName
"""

import fcntl
import json
import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback

PLUGIN = os.environ["SQLINDT1_VIM_PLUGIN"]
SERVER = os.environ["SQLINDENT_LSP"]
SQLINDENT = os.environ["SQLINDENT"]
FIXTURES = os.environ["SQLINDT1_FIXTURES"]
SQL_FIXTURES = os.environ["SQLINDT1_SQL_FIXTURES"]
VIM = shutil.which(os.environ.get("SQLINDT1_VIM", "vim"))
TMP = tempfile.mkdtemp(prefix="sqlindt1-vim-")

failures = []


def fail(message):
    failures.append(message)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def same(actual, expected, what):
    if actual == expected:
        return True
    fail(f"{what}\n  expected: {expected!r}\n  actual:   {actual!r}")
    return False


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def split_lines(data):
    if isinstance(data, bytes):
        data = data.decode()
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def fixture(name):
    return split_lines(read_file(os.path.join(FIXTURES, name)))


def width(line, tab_width):
    """Leading width as the library measures it (each tab counts tab_width)."""
    run = re.match(r"[ \t]*", line).group(0)
    return len(run) - run.count("\t") + run.count("\t") * tab_width


def strip(line):
    return line.lstrip(" \t")


def key_list(text):
    """Keys in Vim's notation, one per character ("<" is <LT>, a newline <CR>)."""
    return ["<LT>" if c == "<" else "<CR>" if c == "\n" else c for c in text]


def notation(text):
    """Keys written as in a mapping ("i<CR>"), one per key."""
    return re.findall(r"<[^<>]+>|.", text)


def vim_string(keys):
    """A Vim double-quoted string holding the keys (notation as \\<Name>)."""
    out = []
    for key in keys:
        if len(key) > 1 and key.startswith("<"):
            out.append("\\" + key)
        else:
            out.append(key.replace("\\", "\\\\").replace('"', '\\"'))
    return '"' + "".join(out) + '"'


def sqlindent(path, arguments, rules="host"):
    """sqlindent's output on a file under the given rules (default host, the
    rules a Subject is given by default)."""
    result = subprocess.run([SQLINDENT, "--rules", rules, *arguments, path], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    assert result.returncode == 0, "sqlindent failed: " + result.stderr.decode()
    return result.stdout


copies = 0


def fresh_copy(name):
    """A fresh copy of a fixture under a name of its own."""
    global copies
    copies += 1
    path = os.path.join(TMP, f"{copies}-{name}")
    write_file(path, read_file(os.path.join(FIXTURES, name)))
    return path


# ---------------------------------------------------------------------------
# Subjects


class Subject:
    """One Vim on a pty, connected to the driver over a JSON channel.

    plugin: the plugin folder to put first on 'runtimepath' (default PLUGIN;
    None for a Vim without the plugin); server: g:sqlindt1_server (default
    SERVER; None leaves it unset); rules: g:sqlindt1_rules, which the plugin
    sends to the server (default "host", the rules the shared fixtures are
    typed by; None leaves it unset); commands: Ex commands run before the
    plugin and filetype detection are set up; packpath: 'packpath' (default
    empty, so that nothing installed on the machine loads); filetype: the
    vimrc's :filetype command (default "plugin indent on"); env: more
    environment."""

    def __init__(self, plugin=PLUGIN, server=SERVER, rules="host", commands=(), packpath="",
                 filetype="plugin indent on", env=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        self.home = os.path.join(TMP, "home")
        os.makedirs(self.home, exist_ok=True)
        lines = ["set nocompatible", "set packpath=" + packpath.replace(" ", "\\ ")]
        lines += list(commands)
        if plugin:
            lines.append("set runtimepath^=" + plugin.replace(" ", "\\ "))
        if server is not None:
            lines.append("let g:sqlindt1_server = " + json.dumps(server))
        if rules is not None:
            lines.append("let g:sqlindt1_rules = " + json.dumps(rules))
        lines += [
            "filetype " + filetype,
            "set ttimeoutlen=20 shortmess+=I",
            # Runs a command; returns its error, thrown or only shown.
            "function DriverEx(command) abort",
            "  let saved = v:errmsg", "  let v:errmsg = ''",
            "  try", "    execute a:command",
            "  catch", "    let v:errmsg = v:exception", "  endtry",
            "  let error = v:errmsg", "  let v:errmsg = error == '' ? saved : error",
            "  return error",
            "endfunction",
            f"autocmd VimEnter * ++once let g:driver = ch_open('127.0.0.1:{port}', "
            "{'mode': 'json', 'waittime': 10000})",
        ]
        global copies
        copies += 1
        vimrc = os.path.join(TMP, f"vimrc-{copies}")
        write_file(vimrc, "\n".join(lines) + "\n")
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        environment = dict(os.environ, HOME=self.home, TERM="xterm",
                           XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                           XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                           XDG_DATA_HOME=os.path.join(self.home, "data"),
                           XDG_STATE_HOME=os.path.join(self.home, "state"))
        environment.update(env or {})
        self.process = subprocess.Popen([VIM, "-u", vimrc, "-i", "NONE", "-n"], stdin=slave,
                                        stdout=slave, stderr=slave, env=environment,
                                        close_fds=True, start_new_session=True)
        os.close(slave)
        self.master = master
        self.screen = bytearray()
        threading.Thread(target=self._drain, daemon=True).start()
        self.listener.settimeout(20)
        try:
            self.connection, _ = self.listener.accept()
        except socket.timeout:
            raise RuntimeError("Vim did not connect; its terminal showed:\n"
                               + self.screen[-2000:].decode(errors="replace"))
        self.connection.settimeout(30)
        self.pending = b""
        self.decoder = json.JSONDecoder()
        self.next_id = 0

    def _drain(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.screen.extend(data)
            del self.screen[:-100000]

    def _send(self, message):
        self.connection.sendall(json.dumps(message).encode())

    def _receive(self, wanted):
        while True:
            text = self.pending.decode(errors="surrogateescape").lstrip()
            try:
                message, end = self.decoder.raw_decode(text)
            except ValueError:
                chunk = self.connection.recv(1 << 20)
                if not chunk:
                    raise RuntimeError("Vim closed the channel")
                self.pending += chunk
                continue
            self.pending = text[end:].encode(errors="surrogateescape")
            if isinstance(message, list) and message and message[0] == wanted:
                return message[1]

    def eval(self, expression):
        """The value of a Vim expression (legacy syntax), evaluated when Vim
        is next idle."""
        self.next_id -= 1
        self._send(["expr", expression, self.next_id])
        return self._receive(self.next_id)

    def idle(self):
        """Waits until Vim has handled every key it was given: no typeahead
        left, and not inside a request or an autocommand."""
        deadline = time.time() + 30
        while self.eval("state('mwxc')") != "":
            if time.time() > deadline:
                raise RuntimeError("Vim does not get idle")
            time.sleep(0.002)

    def command(self, ex):
        """Runs an Ex command; raises with Vim's message when it fails."""
        error = self.eval(f"DriverEx({json.dumps(ex)})")
        if error:
            raise RuntimeError(f"{ex}: {error}")

    def type(self, keys, after=None):
        """Types the keys one at a time; each is handled before the next."""
        for key in keys:
            self.eval(f"feedkeys({vim_string([key])}, 't')")
            self.idle()
            if after:
                after(key)

    def type_at_once(self, keys):
        """Every key in one go: Vim gets them as typeahead."""
        self.eval(f"feedkeys({vim_string(keys)}, 't')")
        self.idle()

    def terminal_keys(self, data, pause=0.0):
        """Bytes written to Vim's terminal, as a keyboard sends them."""
        for byte in data:
            os.write(self.master, bytes([byte]))
            if pause:
                time.sleep(pause)

    def lines(self):
        return self.eval("getline(1, '$')")

    def option(self, name):
        return self.eval("&l:" + name)

    def state(self):
        """The cursor line and the cursor's byte column (0-based)."""
        return self.eval("[getline('.'), col('.') - 1]")

    def sql_buffer(self, lines=None, settings=None):
        """A new buffer with the filetype sql and the given lines and settings."""
        self.command("enew!")
        if settings:
            self.command(settings)
        self.command("setlocal filetype=sql")
        if lines is not None:
            self.eval(f"setline(1, {json.dumps(lines)})")

    def edit(self, path, settings=None):
        self.command("edit! " + path.replace(" ", "\\ "))
        if settings:
            self.command(settings)

    def messages(self):
        return self.eval("[v:errmsg, execute('messages')]")

    def no_errors(self, what):
        errmsg, messages = self.messages()
        check(errmsg == "", f"{what}: v:errmsg is {errmsg!r}")
        check(not re.search(r"E\d+:|[Ee]rror", messages), f"{what}: error messages: {messages}")

    def status(self):
        return self.eval("execute('SqlIndt1 status')").strip()

    def stop(self):
        try:
            self._send(["ex", "qa!"])
        except OSError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.connection.close()
        self.listener.close()
        os.close(self.master)


# ---------------------------------------------------------------------------
# Groups

groups = {}


def group(function):
    groups[function.__name__] = function
    return function


SETTINGS_4_8 = "setlocal expandtab shiftwidth=4 tabstop=8"


def procedure_keys(expected):
    typed = [strip(line) for line in expected]
    return ["i"] + key_list("\n".join(typed)), typed


def flat_copy(name):
    """A copy of a fixture with every line flush left: the text as typed."""
    global copies
    copies += 1
    path = os.path.join(TMP, f"{copies}-flat-{name}")
    write_file(path, "".join(strip(line) + "\n" for line in fixture(name)))
    return path


# The procedure in fixtures/procedure.sql, typed line by line with each
# line's text flush left and Enter after each line: the plugin indents every
# new line, and a line moves as it comes to close a block, or stops closing
# one, so that the typed buffer is what "=" makes of the same text (sqlindent,
# 'shiftwidth' 4, 'tabstop' 8, 'expandtab').  The library judges a line from
# the one above it only, and a line whose first word is END, ELSE or ELSEIF
# closes a block:
#   8 "elseif …": Enter puts it a step in from the "if" line (12); out to 8
#     at "else", and there it stays ("elsei" is on its way to "elseif")
#  10 "else": 12 on Enter, out to 8 when its last letter goes in
#  12, 14 "when … then": aligned with "case" (12), out to 8 when "then" is
#     complete
#  16 "end case;": 12 on Enter, 8 when "end" is complete
#  17 "end if;" after "end case;" (opens nothing): 8 on Enter, 4 at "end"
#  18 "end loop;": 4 on Enter, 0 at "end"; 19 "end": 0 on Enter and after
# MOVES[k]: (length of the typed prefix from which on, width) for line k;
# before the first entry and after the last the line is at its final width.
MOVES = {
    8: [(0, 12), (4, 8)],
    10: [(0, 12), (4, 8)],
    12: [(0, 12), (11, 8)],
    14: [(0, 12), (11, 8)],
    16: [(0, 12), (3, 8)],
    17: [(0, 8), (3, 4)],
    18: [(0, 4), (3, 0)],
}


def width_while_typed(k, p, final):
    at = final
    for start, value in MOVES.get(k, []):
        if p >= start:
            at = value
    return at


@group
def Typing():
    flat = flat_copy("procedure.sql")
    expected = split_lines(sqlindent(flat, ["--indent", "4", "--tab-width", "8", "--use-spaces"]))
    keys, typed = procedure_keys(expected)
    subject = Subject()

    # Key by key, with the line and the cursor recorded after every key.
    subject.edit(os.path.join(TMP, "typed-by-key.sql"), SETTINGS_4_8)
    trace = []
    subject.type(keys, lambda key: trace.append(subject.state()))
    subject.type(["<Esc>"])
    same(subject.lines(), expected, "typed key by key: buffer (what = makes of the text)")

    # After the key that completes prefix p of line k the line must be at the
    # width the rules give for that moment, with the cursor right after the
    # typed text (also just after a line moved).
    wanted = []
    for k, text in enumerate(typed, start=1):
        final = width(expected[k - 1], 8)
        for p in range(len(text) + 1):
            at = width_while_typed(k, p, final)
            wanted.append([" " * at + text[:p], at + p])
    for i in range(max(len(wanted), len(trace))):
        if i >= len(trace) or i >= len(wanted) or trace[i] != wanted[i]:
            fail(f"typed key by key: after key {i + 1} ({keys[i] if i < len(keys) else None!r}): "
                 f"expected {wanted[i] if i < len(wanted) else None!r}, "
                 f"got {trace[i] if i < len(trace) else None!r}")
            break

    # The same keys as typeahead: every character is still asked about.
    subject.edit(os.path.join(TMP, "typed-at-once.sql"), SETTINGS_4_8)
    subject.type_at_once(keys + ["<Esc>"])
    same(subject.lines(), expected, "typed all at once: buffer")
    subject.no_errors("typing")
    subject.stop()


# Keys on a few lines: the current line and the cursor column (bytes,
# 0-based) afterwards, still in Insert mode.  Widths use 'shiftwidth' 4 and
# 'tabstop' 8 with 'expandtab' unless the case says otherwise.
KEY_CASES = [
    dict(what="o after an opening line: one step in",
         lines=["begin"], cursor=(1, 0), keys="o", line="    ", col=4),
    dict(what="O: judged from the line above the new one",
         lines=["begin", "end"], cursor=(2, 0), keys="O", line="    ", col=4),
    dict(what="o after a plain line: aligned",
         lines=["    if a then", "        x;", "    end if;"], cursor=(3, 0), keys="o",
         line="    ", col=4),
    dict(what='Enter splitting "begin end": "end" closes what "begin" opened',
         lines=["begin end"], cursor=(1, 5), keys="i<CR>", line="end", col=0),
    dict(what='Enter splitting after "then": one step in (\'autoindent\' drops the space)',
         settings=SETTINGS_4_8 + " autoindent",
         lines=["if a then x;"], cursor=(1, 9), keys="i<CR>", line="    x;", col=4),
    dict(what="'shiftwidth' 0 steps by 'tabstop'", settings="setlocal expandtab shiftwidth=0 tabstop=6",
         lines=["begin"], cursor=(1, 0), keys="o", line="      ", col=6),
    dict(what='last letter of "end if" at the end of the line',
         lines=["begin", "        end i"], cursor=(2, 0), keys="Af", line="end if", col=6),
    dict(what='a letter typed in the middle completes "when 2 then"; the cursor stays after it',
         lines=["    case x", "    when 1 then", "        call a();", "        when  then"],
         cursor=(4, 13), keys="i2", line="    when 2 then", col=10),
    dict(what="double-byte text before the cursor",
         lines=["    if x then", "        set s = 1;", "        when '日本' the"],
         cursor=(3, 0), keys="An", line="    when '日本' then", col=22),
    dict(what="Replace mode",
         lines=["begin", "    x;", "        end xx"], cursor=(3, 12), keys="Rif",
         line="end if", col=6),
    dict(what="tabs with 'noexpandtab'", settings="setlocal noexpandtab shiftwidth=4 tabstop=4",
         lines=["\tif a then", "\t\tx;", "\t\tend i"], cursor=(3, 0), keys="Af",
         line="\tend if", col=7),
    dict(what='"else " (a space after "else") stays where "else" put it, as = does',
         lines=["if a then", "    x;", "    els"], cursor=(2, 0), keys="jAe ",
         line="else ", col=5),
    dict(what="a character that closes nothing leaves the line",
         lines=["begin", "            x"], cursor=(2, 0), keys="A;", line="            x;", col=14),
    dict(what='")" at the start of a line leaves it (the server decides, not indentkeys)',
         lines=["begin", "          foo"], cursor=(2, 10), keys="i)", line="          )foo", col=11),
    dict(what="a Tab at the start of a line with 'noexpandtab', then a closing line",
         settings="setlocal noexpandtab shiftwidth=4 tabstop=8",
         lines=["begin", "    if a then", "        if b then", "            x;"], cursor=(4, 0),
         keys="o<Tab>END IF;", line="\tEND IF;", col=8),
    dict(what='a comma after "end" leaves END the first word: the line stays out',
         lines=["begin", "    if a then", "        x;", "    end"], cursor=(4, 0), keys="A,",
         line="    end,", col=8),
    dict(what='an underscore after "end" makes it an identifier: back where = puts it',
         lines=["begin", "    if a then", "        x;", "    end"], cursor=(4, 0), keys="A_",
         line="        end_", col=12),
]


def run_key_cases(subject, cases, what, expected=None, settings=""):
    for case in cases:
        subject.sql_buffer(case["lines"], case.get("settings", SETTINGS_4_8) + settings)
        subject.eval(f"cursor({case['cursor'][0]}, {case['cursor'][1] + 1})")
        subject.type(notation(case["keys"]))
        want = expected(case) if expected else [case["line"], case["col"]]
        same(subject.state(), want, what + ": " + case["what"])
        subject.type(["<Esc>"])


# Lines that move out and back as they are typed: a line that closed a block
# a character ago and no longer does goes back to where = puts it; one
# whose first word stays END, ELSE or ELSEIF stays out.  Each
# case types the keys after "o" on the last line and gives the line's width
# after every character (body level 8, a step out 4).
MOVING_CASES = [
    ("END_DATE := 1;", [8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8]),
    ("ENDING;", [8, 8, 4, 8, 8, 8, 8]),
    ("ELSE_FLAG := 1;", [8, 8, 8, 4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8]),
    ("ELSEIF b THEN", [8, 8, 8, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4]),
    ("end;", [8, 8, 4, 4]),
    ("END$$", [8, 8, 4, 4, 4]),
    ("end if;", [8, 8, 4, 4, 4, 4, 4]),
    ("when 1 then", [8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 4]),
    # Characters beyond ASCII: a letter or a no-break space after "END"
    # makes it a word that closes nothing.
    ("ENDÜBERSICHT := 1;", [8, 8, 4] + [8] * 15),
    ("END\u00a0IF;", [8, 8, 4, 8, 8, 8, 8]),
    # White space typed into the indent first: Vim asks no more about such
    # a line by itself.
    ("\tEND IF;", [16, 16, 16, 4, 4, 4, 4, 4]),
    (" END IF;", [9, 9, 9, 4, 4, 4, 4, 4]),
]


@group
def Keys():
    subject = Subject()
    run_key_cases(subject, KEY_CASES, "keys")
    lines = ["begin", "    if a then", "        set x = 1;"]
    for text, widths in MOVING_CASES:
        subject.sql_buffer(lines, SETTINGS_4_8)
        subject.eval("cursor(3, 1)")
        subject.type(["o"])
        seen = []
        subject.type(key_list(text), lambda key: seen.append(width(subject.state()[0], 8)))
        same(seen, widths, f"typing {text!r}: the line's width after each character")
        subject.type(["<Esc>"])
        # Where it ends is where = puts it.
        typed_line = subject.lines()[3]
        subject.type(notation("4G=="))
        same(subject.lines()[3], typed_line, f"typing {text!r}: == leaves the typed line")
    subject.no_errors("keys")
    subject.stop()


# Inserts Vim repeats itself (a count, "."): the same buffer as typing what it
# replays by hand (a count on o or O repeats the text on new lines below the
# first, as Enter does), and that buffer.
REPEAT_CASES = [
    dict(what="3oEND IF;<Esc>", lines=["begin", "    if y then", "        set a = 1;"],
         cursor=(3, 0), keys="3oEND IF;<Esc>", by_hand="oEND IF;<CR>END IF;<CR>END IF;<Esc>",
         result=["begin", "    if y then", "        set a = 1;", "    END IF;", "END IF;", "END IF;"]),
    dict(what="2OELSE<Esc>", lines=["if a then", "    x;", "    y;"], cursor=(3, 0),
         keys="2OELSE<Esc>", by_hand="OELSE<CR>ELSE<Esc>",
         result=["if a then", "    x;", "ELSE", "ELSE", "    y;"]),
    dict(what=". after a typed closing line", lines=["begin", "    if y then", "        set a = 1;"],
         cursor=(3, 0), keys="oEND IF;<Esc>.", by_hand="oEND IF;<Esc>oEND IF;<Esc>",
         result=["begin", "    if y then", "        set a = 1;", "    END IF;", "END IF;"]),
    dict(what='2. after "else" was typed', lines=["if a then", "    x;"], cursor=(2, 0),
         keys="oelse<Esc>2.", by_hand="oelse<Esc>oelse<CR>else<Esc>",
         result=["if a then", "    x;", "else", "else", "else"]),
    dict(what='. of "A" completing "end loop"', lines=["while a loop", "    x;", "    end", "    end"],
         cursor=(3, 0), keys="A loop<Esc>j.", by_hand="A loop<Esc>jA loop<Esc>",
         result=["while a loop", "    x;", "end loop", "end loop"]),
    dict(what='3. of "A" breaking "end" with "_date;"',
         lines=["begin", "    if a then", "        x;", "    end", "    end"], cursor=(4, 0),
         keys="A_date;<Esc>j.", by_hand="A_date;<Esc>jA_date;<Esc>",
         result=["begin", "    if a then", "        x;", "        end_date;", "        end_date;"]),
]


def counted(keys):
    """A count goes in together with the key after it."""
    out, digits = [], ""
    for key in keys:
        if re.fullmatch(r"\d", key):
            digits += key
        else:
            out.append(digits + key)
            digits = ""
    return out


@group
def Repeat():
    subject = Subject()
    for case in REPEAT_CASES:
        buffers = []
        for keys in (case["keys"], case["by_hand"]):
            subject.sql_buffer(case["lines"], SETTINGS_4_8)
            subject.eval(f"cursor({case['cursor'][0]}, {case['cursor'][1] + 1})")
            subject.type(counted(notation(keys)))
            buffers.append(subject.lines())
        same(buffers[0], buffers[1], case["what"] + ": the same as by hand")
        same(buffers[1], case["result"], case["what"] + ": by hand")

    # As typeahead: a comma, then == on the same line, re-indents it.
    subject.sql_buffer(["begin", "x"], SETTINGS_4_8)
    subject.type_at_once(notation("jA,<Esc>=="))
    same(subject.lines(), ["begin", "    x,"], "typeahead: a comma, then ==")
    subject.no_errors("repeat")
    subject.stop()


# b:/g:sqlindt1_through_blank_lines: the library is answered with the nearest
# line above that is not empty.  Each case gives the line and the column
# with the option on (line, col) and off (off).
THROUGH = " | let b:sqlindt1_through_blank_lines = 1"
BLANK_KEY_CASES = [
    dict(what='o after an empty line: judged from "if … then" above it',
         lines=["begin", "    if y then", ""], cursor=(3, 0), keys="o",
         line=" " * 8, col=8, off=["", 0]),
    dict(what="a closing line typed after an empty line",
         lines=["begin", "    if y then", "        set a = 1;", ""], cursor=(4, 0), keys="oEND IF;",
         line="    END IF;", col=11, off=["END IF;", 7]),
    dict(what="O below an empty line",
         lines=["begin", "", "end"], cursor=(3, 0), keys="O", line=" " * 4, col=4, off=["", 0]),
    dict(what="Enter after two empty lines",
         lines=["    if a then", "", "x"], cursor=(3, 0), keys="i<CR>", line=" " * 8 + "x",
         col=8, off=["x", 0]),
    dict(what="a line of white space only is not empty",
         lines=["begin", "  ", "", ""], cursor=(4, 0), keys="o", line="  ", col=2, off=["", 0]),
    dict(what="no line above is other than empty: as after an empty line",
         lines=["", "", "   en"], cursor=(3, 0), keys="Ad", line="end", col=3, off=["end", 3]),
]

THROUGH_ARGUMENTS = ["--indent", "4", "--tab-width", "8", "--use-spaces", "--through-blank-lines"]


@group
def BlankLines():
    subject = Subject()
    run_key_cases(subject, BLANK_KEY_CASES, "b: on", lambda c: [c["line"], c["col"]], THROUGH)
    run_key_cases(subject, BLANK_KEY_CASES, "off by default", lambda c: c["off"])

    # A nested procedure with empty lines typed key by key: what sqlindent
    # --through-blank-lines makes of the typed text.  Off, the same keys give
    # another buffer.
    flat = flat_copy("blank_lines.sql")
    expected = split_lines(sqlindent(flat, THROUGH_ARGUMENTS))
    keys, _ = procedure_keys(expected)
    keys.append("<Esc>")
    path = os.path.join(TMP, "typed-blank-lines.sql")
    subject.edit(path, SETTINGS_4_8 + THROUGH)
    subject.type(keys)
    same(subject.lines(), expected, "blank_lines.sql typed with the option on")
    subject.command("write")
    subject.type(notation("gg=G"))
    same(subject.lines(), split_lines(sqlindent(path, THROUGH_ARGUMENTS)),
         "typed, then gg=G with the option on")
    subject.sql_buffer(None, SETTINGS_4_8)
    subject.type(keys)
    check(subject.lines() != expected, "blank_lines.sql typed with the option off: the same")

    # A badly indented file with an empty line, and the same file with the
    # option off (sqlindent without it), which differ.
    on_file, off_file = fresh_copy("messy.sql"), fresh_copy("messy.sql")
    subject.edit(on_file, SETTINGS_4_8 + THROUGH)
    subject.type(notation("gg=G"))
    on = subject.lines()
    same(on, split_lines(sqlindent(on_file, THROUGH_ARGUMENTS)), "messy.sql, gg=G with the option on")
    subject.edit(off_file, SETTINGS_4_8)
    subject.type(notation("gg=G"))
    same(subject.lines(), split_lines(sqlindent(off_file, THROUGH_ARGUMENTS[:-1])),
         "messy.sql, gg=G with the option off")
    check(subject.lines() != on, "messy.sql: the option changes nothing")
    subject.no_errors("blank lines")
    subject.stop()

    # g: for every buffer; b: wins over it.
    overall = Subject(commands=["let g:sqlindt1_through_blank_lines = 1"])
    run_key_cases(overall, BLANK_KEY_CASES, "g: on", lambda c: [c["line"], c["col"]])
    run_key_cases(overall, BLANK_KEY_CASES, "g: on, b: off", lambda c: c["off"],
                  " | let b:sqlindt1_through_blank_lines = v:false")
    overall.stop()


# "=" over badly indented files gives sqlindent's bytes for the same
# settings ('shiftwidth', 'tabstop'; 'expandtab' for --use-spaces); keys:
# how "=" is given its lines (default gg=G), with the lines sqlindent --lines
# is given.
REINDENT_CASES = [
    dict(file="messy.sql", sw=4, ts=8, et=True),
    dict(file="messy.sql", sw=2, ts=8, et=True),
    dict(file="messy.sql", sw=3, ts=5, et=True),
    dict(file="messy.sql", sw=4, ts=4, et=False),
    dict(file="tabs.sql", sw=4, ts=8, et=True),
    dict(file="tabs.sql", sw=4, ts=4, et=False),
    dict(file="tabs.sql", sw=2, ts=3, et=True),
    dict(file="blank_lines.sql", sw=4, ts=8, et=True),
    dict(file="messy.sql", sw=4, ts=8, et=True, keys="6G7==", lines=(6, 12)),
    dict(file="tabs.sql", sw=4, ts=4, et=False, keys="15G=4j", lines=(15, 19)),
    dict(file="messy.sql", sw=4, ts=8, et=True, keys="9GVjjj=", lines=(9, 12)),
    dict(file="messy.sql", sw=4, ts=8, et=True, keys="20G==", lines=(20, 20)),
    dict(file="tabs.sql", sw=4, ts=8, et=True, keys="Gk=G", lines=(19, 20)),
]


@group
def Reindent():
    subject = Subject()
    for case in REINDENT_CASES:
        copy = fresh_copy(case["file"])
        style = "expandtab" if case["et"] else "noexpandtab"
        subject.edit(copy, f"setlocal {style} shiftwidth={case['sw']} tabstop={case['ts']}")
        arguments = ["--indent", str(case["sw"]), "--tab-width", str(case["ts"]),
                     "--use-spaces" if case["et"] else "--use-tabs"]
        keys = case.get("keys", "gg=G")
        if "lines" in case:
            arguments += ["--lines", "%d:%d" % case["lines"]]
        what = f"{case['file']} sw={case['sw']} ts={case['ts']} {style} ({keys})"
        subject.type(notation(keys))
        subject.command("write")
        same(read_file(copy), sqlindent(os.path.join(FIXTURES, case["file"]), arguments),
             what + ": the file, byte for byte")
        first = case.get("lines", (1, 0))[0]
        same(subject.eval("[line('.'), col('.')]"),
             [first, len(subject.lines()[first - 1]) - len(strip(subject.lines()[first - 1])) + 1],
             what + ": the cursor on the first line's first non-blank")
    # u undoes the whole of one "=".
    copy = fresh_copy("messy.sql")
    subject.edit(copy, SETTINGS_4_8)
    subject.type(notation("gg=Gu"))
    same(subject.lines(), fixture("messy.sql"), "gg=G, then u: the file as it was")
    subject.no_errors("re-indent")
    subject.stop()

    # "=" over the whole file is one request; typing is one per character.
    log = os.path.join(TMP, "requests.log")
    counting = Subject(server=["sh", "-c", 'tee "$0" | exec "$1"', log, SERVER])
    counting.edit(fresh_copy("messy.sql"), SETTINGS_4_8)
    counting.type(notation("gg=G"))
    counting.type(notation("Goend"))
    sent = read_file(log).decode(errors="replace")
    same([sent.count('"textDocument/rangeFormatting"'), sent.count('"textDocument/onTypeFormatting"')],
         [1, 4], "requests for gg=G on 30 lines, then o and three letters")
    counting.stop()

    # 'equalprg' set: "=" is Vim's own, through that program.
    subject = Subject()
    copy = fresh_copy("messy.sql")
    subject.edit(copy, SETTINGS_4_8 + " equalprg=tac")
    subject.type(notation("gg=G"))
    same(subject.lines(), list(reversed(fixture("messy.sql"))), "'equalprg': gg=G runs it")
    subject.stop()


def behaviour(subject, setup=None):
    """What one Vim does with SQL: gg=G of messy.sql, the procedure typed
    flush left, ")" typed at the start of an indented line, and the buffer's
    indent options.  setup(subject) runs in each new SQL buffer."""
    result = {}
    subject.edit(fresh_copy("messy.sql"), SETTINGS_4_8)
    if setup:
        setup(subject)
    subject.type(notation("gg=G"))
    result["reindented"] = subject.lines()
    result["indentexpr"] = subject.option("indentexpr")
    result["indentkeys"] = subject.option("indentkeys")
    result["mapping"] = subject.eval("maparg('=', 'n')")
    subject.sql_buffer(None, SETTINGS_4_8)
    if setup:
        setup(subject)
    keys, _ = procedure_keys(fixture("procedure.sql"))
    subject.type(keys + key_list("\n          )x") + ["<Esc>"])
    result["typed"] = subject.lines()
    return result


def own_behaviour():
    """What a Vim without the plugin does (behaviour())."""
    plain = Subject(plugin=None)
    own = behaviour(plain)
    plain.stop()
    return own


@group
def Toggle():
    own = own_behaviour()

    subject = Subject()
    on = behaviour(subject)
    check(on["reindented"] != own["reindented"],
          "the plugin on re-indents messy.sql just as Vim does: the comparison proves nothing")
    check(on["typed"] != own["typed"],
          "the plugin on types the procedure just as Vim does: the comparison proves nothing")
    # Vim's own re-indenting keys for SQL are gone.
    for entry in own["indentkeys"].split(","):
        if len(entry) > 1 and entry != "!^F":
            check(entry not in on["indentkeys"].split(","),
                  f"plugin on: Vim's own indent key {entry} is still in indentkeys")

    ways = [
        (":SqlIndt1 off", lambda s: s.command("SqlIndt1 off")),
        ("let b:sqlindt1_enabled = 0", lambda s: s.command("let b:sqlindt1_enabled = 0")),
        ("let b:sqlindt1_enabled = v:false", lambda s: s.command("let b:sqlindt1_enabled = v:false")),
        (":SqlIndt1 toggle", lambda s: s.command("SqlIndt1 toggle")),
    ]
    for name, way in ways:
        same(behaviour(subject, way), own, name + " gives Vim's own indentation")
    same(behaviour(subject, lambda s: (s.command("SqlIndt1 off"), s.command("SqlIndt1 on"))), on,
         ":SqlIndt1 off, then on, gives the plugin back")
    same(behaviour(subject, lambda s: (s.command("let b:sqlindt1_enabled = 0"),
                                       s.command("let b:sqlindt1_enabled = 1"))), on,
         "b:sqlindt1_enabled 0, then 1, gives the plugin back")
    # b:sqlindt1_enabled takes effect as soon as the command is done, before
    # any key.
    subject.sql_buffer(["begin"], SETTINGS_4_8)
    subject.command("let b:sqlindt1_enabled = 0")
    same([subject.option("indentexpr"), subject.option("indentkeys"), subject.eval("maparg('=', 'n')")],
         [own["indentexpr"], own["indentkeys"], ""], "let b:sqlindt1_enabled = 0: the options at once")
    subject.command("let b:sqlindt1_enabled = 1")
    same(subject.option("indentexpr"), on["indentexpr"], "let b:sqlindt1_enabled = 1: indentexpr at once")
    subject.no_errors("toggle")

    # Switched off for every buffer from the start; on again per buffer.
    off = Subject(commands=["let g:sqlindt1_enabled = 0"])
    same(behaviour(off), own, "g:sqlindt1_enabled = 0")
    same(behaviour(off, lambda s: s.command("SqlIndt1 on")), on, "g:sqlindt1_enabled = 0, then :SqlIndt1 on")
    off.stop()

    # Another filetype lets go of the buffer.
    subject.sql_buffer(["begin"], SETTINGS_4_8)
    subject.command("setlocal filetype=text")
    same([subject.option("indentexpr"), subject.option("indentkeys"),
          subject.eval("exists('#sqlindt1#InsertCharPre#<buffer>')"), subject.eval("maparg('=', 'n')")],
         ["", "0{,0},0),0],:,0#,!^F,o,O,e", 0, ""], "filetype sql, then text: options, autocommands, =")
    subject.type(["o", "e", "n", "d", "<Esc>"])
    same(subject.lines(), ["begin", "end"], "filetype text: nothing re-indents")
    # :SqlIndt1 on takes over a buffer of any filetype.
    subject.command("SqlIndt1 on")
    subject.type(notation("Oif a then<CR>x;<Esc>"))
    same(subject.lines(), ["begin", "    if a then", "        x;", "end"], "filetype text, :SqlIndt1 on")
    subject.no_errors("filetype change")
    subject.stop()


def sql_messages(subject):
    return sum(1 for line in subject.messages()[1].split("\n") if line.startswith("sqlindt1"))


def copy_plugin(folder):
    shutil.copytree(PLUGIN, folder)
    return folder


@group
def Loading():
    own = own_behaviour()

    # A vimrc without filetype indentation: no indent script runs, so the
    # plugin never takes a SQL buffer; its status says what line is missing.
    # With it, a buffer switched off says nothing of the kind.
    for filetype, missing in [("on", True), ("plugin on", True), ("plugin indent on", False)]:
        subject = Subject(filetype=filetype)
        subject.sql_buffer(["begin"])
        if not missing:
            subject.command("SqlIndt1 off")
        status = subject.status()
        said = 'filetype indentation is off: put "filetype plugin indent on" in your vimrc' in status
        check(said == missing and status.startswith("sqlindt1: off in this buffer"),
              f"filetype {filetype}: :SqlIndt1 status says {status!r}")
        if missing:
            same(subject.option("indentexpr"), "", f"filetype {filetype}: indentexpr")
        subject.no_errors(f"filetype {filetype}")
        subject.stop()

    # A server that does not start: one message for the session, however
    # many SQL buffers; Vim's own indentation; editing works as usual.
    missing = os.path.join(TMP, "nowhere", "sqlindent-lsp")
    not_executable = os.path.join(TMP, "not-a-program")
    write_file(not_executable, "begin\nend\n")
    cases = [
        (missing, [missing], "not an executable file"),
        (not_executable, [not_executable], "not an executable file"),
        ("false", ["false"], "it exited with status 1 before answering initialize"),
        ("cat", ["cat"], "does not offer range and on-type formatting"),
        ("sqlindent", [SQLINDENT], "no answer|stopped"),
    ]
    for name, command, reason in cases:
        subject = Subject(server=command, commands=["let g:sqlindt1_timeout = 1000"])
        same(behaviour(subject), own, f"{name}: Vim's own indentation")
        subject.sql_buffer(["begin"])
        same(sql_messages(subject), 1, f"{name}: messages from sqlindt1")
        status = subject.status()
        check(command[0] in status and re.search(reason, status),
              f"{name}: :SqlIndt1 status does not say why: {status}")
        said = ""
        try:
            subject.command("SqlIndt1 on")
        except RuntimeError as error:
            said = str(error)
        check(command[0] in said, f"{name}: :SqlIndt1 on says {said!r}")
        same(subject.option("indentexpr"), own["indentexpr"], f"{name}: indentexpr after :SqlIndt1 on")
        subject.stop()

    # g:sqlindt1_server: any path and file name, or a command with arguments.
    custom = os.path.join(TMP, "bin", "my server")
    os.makedirs(os.path.dirname(custom), exist_ok=True)
    shutil.copy(SERVER, custom)
    for command in (custom, [custom]):
        subject = Subject(server=command)
        on = behaviour(subject)
        check("on in this buffer, server " + custom in subject.status(),
              f"g:sqlindt1_server {command!r}: {subject.status()}")
        same(on["indentexpr"], "sqlindt1#Indentexpr()", "g:sqlindt1_server: indentexpr")
        same(sql_messages(subject), 0, "g:sqlindt1_server: messages from sqlindt1")
        subject.stop()

    # A server that cannot load its library (its RUNPATH names a folder
    # that is not there) exits at once: the status says so, with the
    # loader's words.
    library_folder = os.path.dirname(os.path.realpath(os.environ["SQLINDT1_LIBRARY"])).encode()
    program = read_file(SERVER)
    if check(library_folder in program, "the built server names no library folder to hide"):
        unloadable = os.path.join(TMP, "unloadable", "sqlindent-lsp")
        write_file(unloadable, program.replace(library_folder, library_folder[:-1] + b"~"))
        os.chmod(unloadable, 0o755)
        subject = Subject(server=unloadable)
        subject.sql_buffer(["begin"])
        status = subject.status()
        check(re.search(r"exited with status 127 before answering initialize .*libsqlindt1", status),
              f"a server without its library: {status}")
        subject.stop()

    # Without the option: on $PATH, then the tree's build folders (those its
    # editors/build-folders names, in its order, then any other in the order
    # of their names; without that list, every one by name), the first that
    # starts.
    root = os.path.join(TMP, "tree")
    copy = copy_plugin(os.path.join(root, "editors", "vim"))
    write_file(os.path.join(root, "editors", "build-folders"),
               "# tried first\nci\n\ntools  # a comment\ndefault\n")
    write_file(os.path.join(root, "build", "ci", "lsp", "sqlindent-lsp"), "not a program")
    os.chmod(os.path.join(root, "build", "ci", "lsp", "sqlindent-lsp"), 0o755)
    for preset in ("tools", "default", "asan"):
        os.makedirs(os.path.join(root, "build", preset, "lsp"))
        shutil.copy(SERVER, os.path.join(root, "build", preset, "lsp", "sqlindent-lsp"))
    bare_path = os.path.join(TMP, "bare-path")
    os.makedirs(bare_path, exist_ok=True)
    for tool in ("sh", "tee", "cat"):
        os.symlink(shutil.which(tool), os.path.join(bare_path, tool))
    subject = Subject(plugin=copy, server=None, env={"PATH": bare_path})
    subject.sql_buffer(["begin"])
    expected = os.path.join(root, "build", "tools", "lsp", "sqlindent-lsp")
    check("on in this buffer, server " + expected in subject.status(),
          f"lookup in the tree: expected {expected}, {subject.status()}")

    def servers(*presets):
        return [[os.path.join(root, "build", preset, "lsp", "sqlindent-lsp")] for preset in presets]
    same(subject.eval("sqlindt1#ServerCommands()"), servers("ci", "tools", "default", "asan"),
         "lookup in the tree: the order")
    subject.stop()
    os.remove(os.path.join(root, "editors", "build-folders"))
    subject = Subject(plugin=copy, server=None, env={"PATH": bare_path})
    same(subject.eval("sqlindt1#ServerCommands()"), servers("asan", "ci", "default", "tools"),
         "lookup in a tree without its list of build folders: the order")
    subject.stop()
    on_path = os.path.join(TMP, "on-path")
    os.makedirs(on_path, exist_ok=True)
    shutil.copy(SERVER, os.path.join(on_path, "sqlindent-lsp"))
    subject = Subject(plugin=copy, server=None, env={"PATH": on_path + ":" + bare_path})
    subject.sql_buffer(["begin"])
    check("server " + os.path.join(on_path, "sqlindent-lsp") in subject.status(),
          "$PATH before the tree: " + subject.status())
    subject.stop()

    # Installed as a Vim package under a prefix, found through 'packpath':
    # the server installed under the same prefix, before the one on $PATH.
    # Without one there (and none on $PATH) the message names it.
    for installed in (True, False):
        prefix = os.path.join(TMP, f"prefix-{installed}")
        copy_plugin(os.path.join(prefix, "share", "vim", "vimfiles", "pack", "sqlindt1", "start", "sqlindt1"))
        path = bare_path
        if installed:
            os.makedirs(os.path.join(prefix, "bin"))
            shutil.copy(SERVER, os.path.join(prefix, "bin", "sqlindent-lsp"))
            path = on_path + ":" + bare_path
        subject = Subject(plugin=None, server=None, packpath=os.path.join(prefix, "share", "vim", "vimfiles"),
                          env={"PATH": path})
        subject.sql_buffer(["begin"])
        wanted = ("on in this buffer, server " + os.path.join(prefix, "bin", "sqlindent-lsp") if installed
                  else "off in this buffer: sqlindent-lsp is found neither in " + os.path.join(prefix, "bin"))
        check(wanted in subject.status(), f"installed under a prefix ({installed}): {subject.status()}")
        if not installed:
            same(behaviour(subject), own, "installed under a prefix, no server: Vim's own indentation")
        subject.stop()

    # The server stops while in use: one message, Vim's own indentation in
    # every SQL buffer, and :SqlIndt1 on starts it again.
    pid_file = os.path.join(TMP, "server.pid")
    subject = Subject(server=["sh", "-c", 'echo $$ > "$0"; exec "$1"', pid_file, SERVER])
    subject.sql_buffer(["begin"], SETTINGS_4_8)
    subject.type(notation("ox;<Esc>"))
    same(subject.lines(), ["begin", "    x;"], "before the server stops")
    os.kill(int(read_file(pid_file)), signal.SIGKILL)
    deadline = time.time() + 10
    while "stopped" not in subject.status() and time.time() < deadline:
        time.sleep(0.05)
    check("sqlindent-lsp stopped with status" in subject.status(), "after a kill: " + subject.status())
    same(sql_messages(subject), 1, "after a kill: messages from sqlindt1")
    same(behaviour(subject), own, "after a kill: Vim's own indentation")
    subject.command("SqlIndt1 on")
    subject.sql_buffer(["begin"], SETTINGS_4_8)
    subject.command("SqlIndt1 on")
    subject.type(notation("ox;<Esc>"))
    same(subject.lines(), ["begin", "    x;"], "after a kill and :SqlIndt1 on")
    subject.stop()


def awkward_file():
    """Bytes Vim has no trouble with must give the plugin none either."""
    long = b"x" * 1000000
    return b"\n".join([
        b"begin",
        b"\tset a = 'x\0y';",
        b"if a\0 then",
        b"\0\0\0",
        b"  set b = " + long + b";",
        b"if " + b"a = 1 and " * 50000 + b"b then",
        b"call f();",
        "set s = '日本語';".encode(),
        b"      set t = '\x93\xfa\x96\x7b';",  # Shift_JIS bytes, not UTF-8
        b"end if;",
        b"end if;",
        b"end",
        b"",
    ])


@group
def BadInput():
    path = os.path.join(TMP, "awkward.sql")
    write_file(path, awkward_file())
    subject = Subject()
    subject.edit(path, SETTINGS_4_8)
    subject.type(notation("gg=G"))
    subject.command("write")
    write_file(path + ".orig", awkward_file())
    expected = sqlindent(path + ".orig", ["--indent", "4", "--tab-width", "8", "--use-spaces"])
    check(read_file(path) == expected, "awkward.sql: gg=G and :write give sqlindent's bytes")
    subject.no_errors("awkward.sql, gg=G")

    # Typing and new lines after and inside those lines.
    edits = [(3, "A", " end if"), (4, "A", "x"), (5, "A", " end"), (6, "o", "end if"),
             (9, "A", "日本 when 1 then"), (10, "I", "x")]
    for line, command, text in edits:
        subject.eval(f"cursor({line}, 1)")
        subject.type([command] + key_list(text) + ["<Esc>"])
    lines = subject.lines()
    # "end if" after the opening line closes what it opened: aligned with it.
    same(lines[6], " " * 8 + "end if", "the line after the long opening line")
    # The server's copy is still the buffer's: gg=G again gives sqlindent's
    # bytes for what the buffer now holds.
    subject.command("write")
    write_file(path + ".orig", read_file(path))
    subject.type(notation("gg=G"))
    subject.command("write")
    expected = sqlindent(path + ".orig", ["--indent", "4", "--tab-width", "8", "--use-spaces"])
    check(read_file(path) == expected, "awkward.sql after typing: gg=G gives sqlindent's bytes")
    subject.no_errors("awkward.sql, typing")

    # Bytes that are not UTF-8 before the cursor: the server is told where
    # the character went in as it counts the line, so "when … then" moves
    # out at its last letter and back at the one after it.
    subject.sql_buffer(None, SETTINGS_4_8)
    subject.eval("setline(1, ['    if x then', '        set s = 1;', \"        when '\\x93\\xfa' the\"])")
    subject.eval("cursor(3, 1)")
    moves = []
    subject.type(["A", "n", "x"], lambda key: moves.append(width(subject.eval("getline('.')"), 8)))
    subject.type(["<Esc>"])
    same(moves, [8, 4, 8], "when … then after bytes that are not UTF-8: n moves it out, x back")

    # Edits the server must follow: lines joined, deleted, the buffer emptied
    # and filled again, undo and redo, a substitute over many lines.
    subject.edit(fresh_copy("messy.sql"), SETTINGS_4_8)
    subject.type(notation("3GJ5G3dd:%s/then/then/<CR>ggdGu<C-R>uG"))
    subject.command("1,$s/^\\s*//")
    subject.type(notation("ggdGibegin<CR>x;<CR>end<Esc>"))
    subject.type(notation("ggOcreate procedure p()<Esc>"))
    subject.eval("setline(2, ['begin', 'if a then', 'x;', 'end if;'])")
    subject.eval("appendbufline(bufnr(), '$', ['if b then', 'y;', 'end if;'])")
    subject.type(notation("gg=G"))
    subject.command("write")
    current = subject.eval("expand('%:p')")
    copy = current + ".orig"
    write_file(copy, "".join(strip(line) + "\n" for line in subject.lines()))
    same(read_file(current), sqlindent(copy, ["--indent", "4", "--tab-width", "8", "--use-spaces"]),
         "after joins, deletes, undo, redo and substitutes: gg=G gives sqlindent's bytes")
    subject.no_errors("edits")
    subject.stop()


# The default rules (sql), with no rules setting anywhere: the procedures
# fixtures/sql_fixtures.txt names (the sql rules' own, indented as their
# communities do) flush left, typed line by line key by key with Enter after
# each line, and re-indented with gg=G; either way the buffer is what
# sqlindent makes of the same text, byte for byte.  sql_off.sql: gg=G keeps
# the bytes of the lines between "-- sqlindent: off" and "-- sqlindent: on"
# and gives what sqlindent gives.
def sql_fixtures():
    """Rows of fixtures/sql_fixtures.txt: path, step, tab width, tabs, use."""
    return [line.split("\t") for line in fixture("sql_fixtures.txt") if not line.startswith("#")]


@group
def Sql():
    subject = Subject(rules=None)
    for name, step, tab_width, tabs, use in sql_fixtures():
        style = "noexpandtab" if tabs == "1" else "expandtab"
        settings = f"setlocal {style} shiftwidth={step} tabstop={tab_width}"
        arguments = ["--indent", step, "--tab-width", tab_width,
                     "--use-tabs" if tabs == "1" else "--use-spaces"]
        typed = [strip(line) for line in split_lines(read_file(os.path.join(SQL_FIXTURES, name)))]
        flat = os.path.join(TMP, "flat-" + name.replace("/", "-"))
        write_file(flat, "".join(line + "\n" for line in typed))
        expected = split_lines(sqlindent(flat, arguments, "sql"))
        check(expected != typed, name + ": sqlindent leaves it flush left")
        if use == "typed":
            subject.sql_buffer(None, settings)
            subject.type(["i"] + key_list("\n".join(typed)) + ["<Esc>"])
            same(subject.lines(), expected, name + " typed key by key")
        subject.edit(flat, settings)
        subject.type(notation("gg=G"))
        same(subject.lines(), expected, name + " flush left, gg=G")

    path = fresh_copy("sql_off.sql")
    original = fixture("sql_off.sql")
    subject.edit(path, SETTINGS_4_8)
    subject.type(notation("gg=G"))
    lines = subject.lines()
    same(lines, split_lines(sqlindent(path, ["--indent", "4", "--use-spaces"], "sql")), "sql_off.sql, gg=G")
    check(lines != original, "sql_off.sql: gg=G changes nothing")
    off = False
    for i, line in enumerate(original):
        if "sqlindent: on" in line:
            off = False
        if off:
            same(lines[i], line, f"sql_off.sql: line {i + 1}, between off and on")
        off = off or "sqlindent: off" in line
    subject.no_errors("sql rules")
    subject.stop()


def wait_for(condition, what, seconds=10):
    deadline = time.time() + seconds
    while not condition():
        if time.time() > deadline:
            fail("timed out waiting for " + what)
            return False
        time.sleep(0.05)
    return True


def said(subject, pattern):
    """How many of Vim's messages match the pattern."""
    return len(re.findall(pattern, subject.messages()[1]))


@group
def Hostile():
    # A lone CR inside a line ends a line for the protocol, not for Vim: an
    # answer that would put text in a place Vim counts otherwise is refused
    # whole, and nothing after the CR is damaged.
    text = b"BEGIN\nSELECT 1; -- a\rb\n  x;\nEND\n"
    path = os.path.join(TMP, "cr.sql")
    write_file(path, text)
    subject = Subject()
    subject.edit(path, SETTINGS_4_8)
    subject.type(notation("gg=G"))
    lines = subject.lines()
    same([strip(line) for line in lines], [strip(line) for line in split_lines(text)],
         "a lone CR inside a line, gg=G: the text of every line")
    check(subject.messages()[0].startswith("sqlindt1:"), "a lone CR, gg=G: no message: "
          + repr(subject.messages()))
    subject.stop()

    # A server that names places beyond the leading white space: nothing
    # changes, not even the lines its right edits name, and it is said once
    # per "=" (once in all for typing).
    def edit(line, end, text):
        return {"range": {"start": {"line": line, "character": 0},
                          "end": {"line": line, "character": end}}, "newText": text}
    wrong_answers = [
        ("past the white space", edit(2, 2, "  ")),
        ("text that is not white space", edit(2, 0, "  x")),
        ("a line that is not there", edit(9, 0, " ")),
        ("two lines", {"range": {"start": {"line": 1, "character": 0},
                                 "end": {"line": 2, "character": 0}}, "newText": ""}),
    ]
    for what, wrong in wrong_answers:
        answers = os.path.join(TMP, "answers.json")
        write_file(answers, json.dumps({"rangeFormatting": [edit(1, 0, "    "), wrong],
                                        "onTypeFormatting": [wrong]}))
        subject = Subject(server=[sys.executable, os.path.join(os.path.dirname(__file__),
                                                               "scripted_server.py"), answers])
        subject.sql_buffer(["begin", "x;", "end"], SETTINGS_4_8)
        subject.type(notation("gg=G"))
        same(subject.lines(), ["begin", "x;", "end"], f"an answer naming {what}: the buffer")
        same(said(subject, "answer is refused"), 1, f"an answer naming {what}, gg=G: messages")
        subject.eval("cursor(3, 1)")
        subject.type(notation("Aend<CR>end<Esc>"))
        same(subject.lines(), ["begin", "x;", "endend", "end"], f"an answer naming {what}, typing")
        same(said(subject, "answer is refused"), 2, f"an answer naming {what}, typing: messages")
        subject.stop()

    # A server that stops answering (SIGSTOP): one request times out, it
    # is said once, and the keys after it ask nothing until the server
    # answers again.
    pid_file = os.path.join(TMP, "stopped.pid")
    channel_log = os.path.join(TMP, "channel.log")
    subject = Subject(server=["sh", "-c", 'echo $$ > "$0"; exec "$1"', pid_file, SERVER],
                      commands=["let g:sqlindt1_timeout = 300"])
    subject.sql_buffer(["begin", "    if a then", "        x;"], SETTINGS_4_8)
    # The server has answered once (initialize and a formatting) before it
    # stops: a slow start (a sanitizer's build, a loaded machine) is not
    # taken for a server that stopped.
    subject.command("normal! gg=G")
    same(subject.lines(), ["begin", "    if a then", "        x;"], "a stopped server: before")
    pid = int(read_file(pid_file))
    os.kill(pid, signal.SIGSTOP)
    try:
        subject.eval(f"ch_logfile({json.dumps(channel_log)}, 'w')")
        subject.eval("cursor(3, 1)")
        subject.type(notation("oend if;<CR>end;<Esc>"))
        subject.eval("ch_logfile('')")
        same(read_file(channel_log).count(b'"textDocument/onTypeFormatting"'), 1,
             "a stopped server: requests for 13 keys")
        same(said(subject, "did not answer"), 1, "a stopped server: messages")
    finally:
        os.kill(pid, signal.SIGCONT)
    wait_for(lambda: said(subject, "sqlindent-lsp answers again") == 1, "the server to answer again", 30)
    subject.type(notation("ggdGibegin<CR>if a then<CR>x;<CR>end if;<Esc>"))
    same(subject.lines(), ["begin", "    if a then", "        x;", "    end if;"],
         "a stopped server, continued: typing")
    subject.no_errors("a stopped server, continued")
    subject.stop()


@group
def Help():
    subject = Subject()
    subject.command("help sqlindt1")
    check(subject.eval("bufname()").endswith("doc/sqlindt1.txt"), ":help sqlindt1 does not open doc/sqlindt1.txt")
    copy = os.path.join(TMP, "doc")
    write_file(os.path.join(copy, "sqlindt1.txt"), read_file(os.path.join(PLUGIN, "doc", "sqlindt1.txt")))
    subject.command("helptags " + copy)
    same(read_file(os.path.join(PLUGIN, "doc", "tags")), read_file(os.path.join(copy, "tags")),
         "doc/tags is up to date")
    for tag in ("sqlindt1-server", "g:sqlindt1_server", "b:sqlindt1_enabled", ":SqlIndt1",
                "g:sqlindt1_through_blank_lines", "b:sqlindt1_through_blank_lines", "g:sqlindt1_timeout"):
        try:
            subject.command("help " + tag)
        except RuntimeError as error:
            fail(f":help {tag} fails: {error}")
    subject.stop()


@group
def Terminal():
    """The procedure typed on Vim's terminal, byte by byte as a keyboard
    sends them, at a typist's pace."""
    flat = flat_copy("procedure.sql")
    expected = split_lines(sqlindent(flat, ["--indent", "4", "--tab-width", "8", "--use-spaces"]))
    subject = Subject()
    path = os.path.join(TMP, "typed-on-the-terminal.sql")
    subject.edit(path, SETTINGS_4_8)
    text = "\r".join(strip(line) for line in expected)
    subject.terminal_keys(b"i" + text.encode() + b"\x1b", pause=0.002)
    deadline = time.time() + 30
    while subject.eval("mode()") != "n" and time.time() < deadline:
        time.sleep(0.05)
    subject.idle()
    same(subject.lines(), expected, "typed on the terminal: buffer")
    subject.terminal_keys(b"gg=G:w\r")
    deadline = time.time() + 30
    while subject.eval("&modified") and time.time() < deadline:
        time.sleep(0.05)
    same(read_file(path), sqlindent(flat, ["--indent", "4", "--tab-width", "8", "--use-spaces"]),
         "gg=G and :w typed on the terminal: the file")
    subject.no_errors("terminal")
    subject.stop()


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else ""
    if name not in groups:
        print(f"unknown group {name!r}; groups: {' '.join(groups)}", file=sys.stderr)
        return 2
    try:
        groups[name]()
    except Exception as error:  # noqa: BLE001 - reported as a failure of the group
        fail("error: " + "".join(traceback.format_exception(error)))
    finally:
        shutil.rmtree(TMP, ignore_errors=True)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        print(f"vim.{name}: {len(failures)} failure(s)", file=sys.stderr)
        return 1
    print(f"vim.{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
