"""Benchmarks of sqlindent-lsp on a generated 100,000-line document.

Run by scripts/bench.sh after the table of bench/measure.py.  The server runs
as a process on pipes, driven from here; every time is taken from just
before the request's bytes are written to just after the whole response has
been read, so it includes the pipes and this client's framing.

  - On-type formatting: onTypeFormatting requests on random lines, Enter and
    the last letter of a closing line, one at a time; the 50th and 99th
    percentiles and the largest.  Also typing: a didChange that inserts a
    line end followed by the on-type request for the new line.
  - Whole-document formatting: the formatting request, against sqlindent's
    own work on the same text, median of several rounds, side by side.  The
    server is warm and formats on one thread, so sqlindent runs with -j1 on
    the same processor, and its own work is its run on the text less its run
    on an empty file (process start, loading and exit), both timed in the
    same round by bench/copies.  sqlindent with its default jobs is shown
    beside it the same way.  The edits applied to the text must give
    sqlindent's output.
  - Memory: the server's resident set (VmRSS) once it holds the document
    (after the typing), and its peak resident set (VmHWM) in each phase:
    opening the document, editing it, formatting it.  The peak is reset to
    the current resident set at each phase's start (/proc/PID/clear_refs);
    every figure is less the resident set once initialized, against the
    document's size.

With --quick a small document and few repetitions: it only checks that
everything runs and agrees; its figures mean nothing.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

from machine import Copies, Failure, Processors, load_average

TARGET_ONTYPE_P99_MS = 1.0
TARGET_FORMAT_RATIO = 2.0
RULE_SETS = ("sql", "host")  # the default rules first
TARGET_MEMORY_RATIO = 3.0


class Server:
    def __init__(self, binary, cpu):
        self.proc = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0)
        os.sched_setaffinity(self.proc.pid, {cpu})
        self.out = self.proc.stdout.fileno()
        self.inp = self.proc.stdin.fileno()
        self.pending = bytearray()  # bytes read past the last message
        self.next_id = 1

    def write(self, message):
        body = json.dumps(message).encode()
        data = b"Content-Length: %d\r\n\r\n%s" % (len(body), body)
        while data:
            data = data[os.write(self.inp, data):]

    def read(self):
        """The next message's body.  A body is read straight into a buffer of
        its size, so that reading a large answer costs this client no more
        than the pipe does."""
        while True:
            head = self.pending.find(b"\r\n\r\n")
            if head >= 0:
                break
            chunk = os.read(self.out, 1 << 16)
            if not chunk:
                raise Failure("the server stopped")
            self.pending += chunk
        length = int(self.pending[:head].split(b":")[1])
        body = bytearray(length)
        got = min(length, len(self.pending) - head - 4)
        body[:got] = self.pending[head + 4:head + 4 + got]
        del self.pending[:head + 4 + got]
        view = memoryview(body)
        while got < length:
            n = os.readv(self.out, [view[got:]])
            if n == 0:
                raise Failure("the server stopped")
            got += n
        return body

    def notify(self, method, params):
        self.write({"jsonrpc": "2.0", "method": method, "params": params})

    def request(self, method, params):
        """The answer's result, and the seconds from the request's first byte
        written to the answer's last byte read."""
        ident = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}
        body = json.dumps(message).encode()
        data = b"Content-Length: %d\r\n\r\n%s" % (len(body), body)
        start = time.perf_counter()
        while data:
            data = data[os.write(self.inp, data):]
        raw = self.read()
        elapsed = time.perf_counter() - start
        self.last_size = len(raw)
        answer = json.loads(raw)
        if answer.get("id") != ident or "result" not in answer:
            raise Failure("unexpected answer to %s: %s" % (method, raw[:200]))
        return answer["result"], elapsed

    def reset_peak(self):
        """Sets the peak resident set to the current one; False where the
        kernel does not allow it."""
        try:
            with open("/proc/%d/clear_refs" % self.proc.pid, "w") as f:
                f.write("5")
            return True
        except OSError:
            return False

    def cpu(self):
        """CPU seconds the server's threads have used, from schedstat."""
        total = 0
        folder = "/proc/%d/task" % self.proc.pid
        for task in os.listdir(folder):
            with open(os.path.join(folder, task, "schedstat")) as f:
                total += int(f.read().split()[0])
        return total * 1e-9

    def status(self, key):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        raise Failure("no %s for the server" % key)

    def close(self):
        self.request("shutdown", None)
        self.notify("exit", None)
        if self.proc.wait(timeout=30) != 0:
            raise Failure("the server exited with status %d" % self.proc.returncode)


def apply_edits(text, edits):
    lines = text.split("\n")
    for edit in edits:
        start, end = edit["range"]["start"], edit["range"]["end"]
        if start["line"] != end["line"] or start["character"] != 0:
            raise Failure("an edit that is not a line's leading white space: %s" % edit)
        line = lines[start["line"]]
        lines[start["line"]] = edit["newText"] + line[end["character"]:]
    return "\n".join(lines)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    for rules in RULE_SETS:
        measure(args, rules)


def measure(args, rules):
    """Every measurement with the server and sqlindent on `rules`."""
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench-run")
    os.makedirs(work, exist_ok=True)
    server_binary = os.path.join(build, "lsp", "sqlindent-lsp")
    sqlindent = [os.path.join(build, "sqlindent", "sqlindent"), "--rules", rules]
    sqlgen = os.path.join(build, "bench", "sqlgen")

    lines_wanted, rounds, requests = (2000, 2, 200) if args.quick else (100000, 7, 5000)
    path = os.path.join(work, "lsp-document.sql")
    subprocess.run([sqlgen, "--messy", "--seed", "16", str(lines_wanted * 40), path], check=True)
    with open(path, "rb") as f:
        data = f.read()
    data = b"\n".join(data.split(b"\n")[:lines_wanted]) + b"\n"
    with open(path, "wb") as f:
        f.write(data)
    text = data.decode()
    line_count = text.count("\n")

    cpus = Processors()
    copies = Copies(build)
    server = Server(server_binary, cpus.single)
    server.request("initialize", {"processId": os.getpid(), "rootUri": None, "capabilities": {},
                                  "initializationOptions": {"rules": rules}})
    server.notify("initialized", {})
    baseline = server.status("VmRSS")
    phases = server.reset_peak()
    uri = "file://" + path
    server.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "sql", "version": 1, "text": text}})
    options = {"tabSize": 4, "insertSpaces": True}
    # Answered once the document is in: the peak so far is the opening's.
    server.request("textDocument/onTypeFormatting", {
        "textDocument": {"uri": uri}, "position": {"line": 1, "character": 0}, "ch": "\n",
        "options": options})
    opening_peak = server.status("VmHWM")
    server.reset_peak()

    # On-type formatting on random lines of the unformatted document.
    rng = random.Random(16)
    lines = text.split("\n")
    ontype = []
    for i in range(requests):
        n = rng.randrange(1, line_count)
        if i % 2 == 0:
            position, ch = {"line": n, "character": 0}, "\n"
        else:
            position, ch = {"line": n, "character": len(lines[n])}, "d"
        _, elapsed = server.request("textDocument/onTypeFormatting", {
            "textDocument": {"uri": uri}, "position": position, "ch": ch, "options": options})
        ontype.append(elapsed)

    # Typing: a line end inserted at the end of a random line, then the
    # on-type request for the new line.
    typing = []
    version = 1
    for i in range(requests // 5):
        n = rng.randrange(1, line_count - 1)
        end = {"line": n, "character": len(lines[n].encode("utf-16-le")) // 2}
        version += 1
        start = time.perf_counter()
        server.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version},
            "contentChanges": [{"range": {"start": end, "end": end}, "text": "\n"}]})
        _, _ = server.request("textDocument/onTypeFormatting", {
            "textDocument": {"uri": uri}, "position": {"line": n + 1, "character": 0},
            "ch": "\n", "options": options})
        typing.append(time.perf_counter() - start)
        lines.insert(n + 1, "")
        line_count += 1

    held = server.status("VmRSS")
    editing_peak = server.status("VmHWM")
    server.reset_peak()

    # Whole-document formatting of the text as typed, side by side with
    # sqlindent on the same text.
    text = "\n".join(lines)
    typed_path = path + ".typed"
    with open(typed_path, "w") as f:
        f.write(text)
    expected = subprocess.run(sqlindent + [typed_path], check=True, capture_output=True).stdout.decode()
    empty_path = path + ".empty"
    open(empty_path, "w").close()
    format_times, format_cpu, sqlindent_times, single_times = [], [], [], []
    single = [cpus.single]
    runs = [(sqlindent + ["-j1", typed_path], single), (sqlindent + ["-j1", empty_path], single),
            (sqlindent + [typed_path], None), (sqlindent + [empty_path], None)]
    for command, where in runs:  # page cache, dynamic loader
        copies.one(command, where)
    for _ in range(rounds):
        took = [copies.one(command, where)["seconds"] for command, where in runs]
        single_times.append(took[0] - took[1])
        sqlindent_times.append(took[2] - took[3])
        before = server.cpu()
        edits, elapsed = server.request("textDocument/formatting",
                                        {"textDocument": {"uri": uri}, "options": options})
        format_cpu.append(server.cpu() - before)
        format_times.append(elapsed)
    format_size = server.last_size
    if apply_edits(text, edits) != expected:
        raise Failure("formatting does not give sqlindent's output")
    formatting_peak = server.status("VmHWM")
    server.close()

    ms = lambda s: s * 1000.0
    p99 = ms(percentile(ontype, 99))
    fmt = statistics.median(format_times)
    ref = statistics.median(single_times)
    ref_default = statistics.median(sqlindent_times)
    over = lambda rss: (rss - baseline) / len(data)
    peak = max(opening_peak, editing_peak, formatting_peak)
    print()
    print("sqlindent-lsp, --rules %s, on a generated document of %d lines, %.1f MB%s;"
          " load average %s" %
          (rules, lines_wanted, len(data) / 1e6,
           " (quick: figures mean nothing)" if args.quick else "", load_average()))
    print("  %-44s %10s %10s %10s" % ("", "p50 ms", "p99 ms", "max ms"))
    print("  %-44s %10.3f %10.3f %10.3f" % ("onTypeFormatting (%d requests)" % len(ontype),
          ms(percentile(ontype, 50)), p99, ms(max(ontype))))
    print("  %-44s %10.3f %10.3f %10.3f" % ("didChange + onTypeFormatting (%d)" % len(typing),
          ms(percentile(typing, 50)), ms(percentile(typing, 99)), ms(max(typing))))
    print("  formatting the whole document (server on CPU %d): %.1f ms, of it %.1f ms of the"
          " server's CPU (%d edits, %.1f MB of JSON); sqlindent's own work (less its run on an"
          " empty file): -j1 on CPU %d %.1f ms: %.2fx; default jobs %.1f ms: %.2fx" %
          (cpus.single, ms(fmt), ms(statistics.median(format_cpu)), len(edits),
           format_size / 1e6, cpus.single, ms(ref), fmt / ref, ms(ref_default),
           fmt / ref_default))
    print("  resident set over the initialized server, against the document: %.2fx holding it "
          "after typing (%.1f MiB)" % (over(held), (held - baseline) / 2**20))
    print("  peak resident set over the initialized server%s: opening %.2fx, editing %.2fx, "
          "formatting %.2fx (%.1f MiB at most)" %
          ("" if phases else " (cumulative: the kernel refused to reset it)",
           over(opening_peak), over(editing_peak), over(formatting_peak),
           (peak - baseline) / 2**20))
    if args.quick:
        print("Targets: not judged in quick mode (a small document, few repetitions)")
        return
    print("Targets, --rules %s:" % rules)
    verdict = lambda ok: "met" if ok else "NOT met"
    print("  on-type formatting p99 < %.0f ms: %.3f ms: %s" %
          (TARGET_ONTYPE_P99_MS, p99, verdict(p99 < TARGET_ONTYPE_P99_MS)))
    print("  whole-document formatting <= %.0fx sqlindent -j1's own work (the server formats a"
          " document on one thread): %.2fx: %s" %
          (TARGET_FORMAT_RATIO, fmt / ref, verdict(fmt / ref <= TARGET_FORMAT_RATIO)))
    print("  server memory <= %.0fx the document: %.2fx held, %.2fx at the peak: %s" %
          (TARGET_MEMORY_RATIO, over(held), over(peak),
           verdict(peak - baseline <= TARGET_MEMORY_RATIO * len(data))))


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print("lsp_measure: %s" % e, file=sys.stderr)
        sys.exit(1)
