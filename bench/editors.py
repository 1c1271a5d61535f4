"""The editor plugins side by side: gg=G on 2,700 lines and one typed key.

    python3 bench/editors.py --build build/default [--rounds N]

The file is examples/procedures.sql flush left, 60 times over (2,700 lines).
Four editors run it, each headless, one after the other, every round:

  - Vim 9 with the plugin in editors/vim (through the built sqlindent-lsp);
  - Vim with its own SQL indentation (no plugin);
  - Neovim with the plugin in editors/nvim (the built libsqlindt1.so);
  - Neovim with its own SQL indentation.

Inside each editor, after the file is loaded (and, with a plugin, the
plugin has its library or server ready): the time of `gg=G` (Vim's "=" goes
through the plugin's mapping: one range formatting request), and the time
of one typed key, the mean over 200 letters typed at the end of a line in
the middle of the file (each asks the plugin, which asks the library or the
server; none moves the line).  Every figure is the median over the rounds.
Each editor must leave the file as sqlindent does (the plugins) or differ
from it (the editors' own indentation): that is checked, never the times.

Then Emacs with the package in editors/emacs (the build's module): the time
of C-x h C-M-\\ (indent-region) on the same text 60 and 2,400 times over
(2,700 and 108,000 lines), with the time per line: equal per-line times
mean the time grows with the lines, not faster.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEYS = 200

# Runs in the editor: loads FILE, waits for the plugin, times gg=G and KEYS
# letters typed, writes the two times (seconds) to OUT and the buffer to
# FILE.  Legacy Vim script, which Vim and Neovim both read.
MEASURE = r"""
let s:file = $BENCH_FILE
execute 'edit ' . fnameescape(s:file)
setlocal expandtab shiftwidth=4 tabstop=8
let s:start = reltime()
normal gg=G
let s:reindent = reltimefloat(reltime(s:start))
write
call cursor(line('$') / 2, 1)
let s:start = reltime()
call feedkeys('A' . repeat('x', %d) . "\<Esc>", 'xt')
let s:typed = reltimefloat(reltime(s:start)) / %d
call writefile([string(s:reindent), string(s:typed), &indentexpr], $BENCH_OUT)
qall!
""" % (KEYS, KEYS)


def editor_command(editor, plugin, build, script, home):
    """The command line of one editor run, and its environment."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_STATE_HOME=home + "/state")
    if editor == "vim":
        command = ["vim", "-Nu", "NONE", "-i", "NONE", "-n", "-es", "--cmd", "set packpath="]
        if plugin:
            command += ["--cmd", "set runtimepath^=" + os.path.join(ROOT, "editors", "vim"),
                        "--cmd", "let g:sqlindt1_server = '%s'" % os.path.join(build, "lsp", "sqlindent-lsp"),
                        "--cmd", "runtime plugin/sqlindt1.vim"]
    else:
        command = ["nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n"]
        if plugin:
            command += ["--cmd", "set runtimepath^=" + os.path.join(ROOT, "editors", "nvim"),
                        "--cmd", "let g:sqlindt1_library = '%s'" % os.path.join(build, "indent",
                                                                                "libsqlindt1.so"),
                        "--cmd", "runtime plugin/sqlindt1.lua"]
    command += ["--cmd", "filetype plugin indent on", "-S", script]
    return command, env


# Runs in a batch Emacs: the package and the module, FILE in sql-mode,
# C-x h C-M-\ timed; writes the time (seconds) to OUT and the buffer to FILE.
EMACS_MEASURE = r"""
(load (expand-file-name "editors/emacs/sqlindt1-autoloads" (getenv "BENCH_ROOT")))
(setq sqlindt1-module-file (getenv "BENCH_MODULE"))
(setq-default indent-tabs-mode nil tab-width 8)
(find-file (getenv "BENCH_FILE"))
(unless sqlindt1-mode (error "sqlindt1-mode is off: %s" sqlindt1-module-error))
(let ((inhibit-message t)
      (start (float-time)))
  (indent-region (point-min) (point-max))
  (let ((seconds (- (float-time) start)))
    (save-buffer)
    (with-temp-file (getenv "BENCH_OUT") (insert (format "%f" seconds)))))
"""


def emacs_region(build, flat_text, rounds, work, sqlindent):
    """Median seconds of indent-region in Emacs on the text 60 and 2,400
    times over (flat_text is it 60 times over), checked against sqlindent."""
    module = os.path.join(build, "editors", "emacs", "sqlindt1-module.so")
    if not shutil.which("emacs") or not os.path.exists(module):
        print("Emacs: no emacs or no module in this build; skipped")
        return
    script = os.path.join(work, "measure.el")
    with open(script, "w") as f:
        f.write(EMACS_MEASURE)
    print()
    label = "Emacs, editors/emacs: C-M-\\"
    print(f"{label:34} {'lines':>10} {'time':>10} {'per line':>10}")
    for times_over in (1, 40):
        source = os.path.join(work, f"emacs-{times_over}.sql")
        with open(source, "w") as f:
            f.write(flat_text * times_over)
        expected = subprocess.run([sqlindent, "--indent", "4", "--tab-width", "8", "--use-spaces", source],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
        seconds = []
        for _ in range(rounds):
            path = os.path.join(work, "emacs-buffer.sql")
            shutil.copy(source, path)
            out = os.path.join(work, "emacs-out")
            env = dict(os.environ, HOME=os.path.join(work, "home"), BENCH_ROOT=ROOT, BENCH_MODULE=module,
                       BENCH_FILE=path, BENCH_OUT=out)
            subprocess.run(["emacs", "--batch", "-Q", "-l", script], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600, check=True)
            with open(path) as f:
                if f.read() != expected:
                    sys.exit("Emacs: C-M-\\ does not give sqlindent's output")
            with open(out) as f:
                seconds.append(float(f.read()))
        lines = (flat_text * times_over).count("\n")
        median = statistics.median(seconds)
        print(f"{'':34} {lines:>10,} {median:9.3f}s {median / lines * 1e6:8.2f}us")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sqlindent = os.path.join(build, "sqlindent", "sqlindent")
    work = tempfile.mkdtemp(prefix="sqlindt1-editors-")
    try:
        with open(os.path.join(ROOT, "examples", "procedures.sql")) as f:
            flat = "".join(line.lstrip(" \t") for line in f) * 60
        source = os.path.join(work, "flat.sql")
        with open(source, "w") as f:
            f.write(flat)
        lines = flat.count("\n")
        expected = subprocess.run([sqlindent, "--indent", "4", "--tab-width", "8", "--use-spaces", source],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
        script = os.path.join(work, "measure.vim")
        with open(script, "w") as f:
            f.write(MEASURE)
        runs = [("Vim 9, editors/vim", "vim", True), ("Vim, its own SQL indentation", "vim", False),
                ("Neovim, editors/nvim", "nvim", True), ("Neovim, its own SQL indentation", "nvim", False)]
        times = {name: ([], []) for name, _, _ in runs}
        for _ in range(args.rounds):
            for name, editor, plugin in runs:
                path = os.path.join(work, "buffer.sql")
                shutil.copy(source, path)
                out = os.path.join(work, "out")
                home = os.path.join(work, "home")
                command, env = editor_command(editor, plugin, build, script, home)
                env.update(BENCH_FILE=path, BENCH_OUT=out)
                subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=600, check=False)
                with open(out) as f:
                    reindent, typed, indentexpr = f.read().split("\n")[:3]
                with open(path) as f:
                    result = f.read()
                # The buffer was written after gg=G, before the letters.
                if plugin and (result != expected or "sqlindt1" not in indentexpr):
                    sys.exit(f"{name}: gg=G does not give sqlindent's output ({indentexpr})")
                if not plugin and (result == expected or "sqlindt1" in indentexpr):
                    sys.exit(f"{name}: the editor's own indentation gives sqlindent's output")
                times[name][0].append(float(reindent))
                times[name][1].append(float(typed))
        print(f"{lines:,} lines, median of {args.rounds} rounds")
        print(f"{'':34} {'gg=G':>10} {'one key':>10}")
        for name, _, _ in runs:
            reindent, typed = (statistics.median(values) for values in times[name])
            print(f"{name:34} {reindent:9.3f}s {typed * 1000:8.3f}ms")
        emacs_region(build, flat, args.rounds, work, sqlindent)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
