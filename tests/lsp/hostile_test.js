// sqlindent-lsp under hostile clients, as a process over real pipes: a
// client on vscode-jsonrpc where it can send what is tested, raw bytes on
// the server's standard input where it would refuse to.
//
//   node hostile_test.js GROUP
// Environment: SQLINDENT_LSP, SQLINDENT (the binaries).
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const rpc = require('vscode-jsonrpc/node');
const lsp = require('vscode-languageserver-protocol');
const { startServer, stopAtEnd } = require('./server_process');

const SERVER = process.env.SQLINDENT_LSP;
const SQLINDENT = process.env.SQLINDENT;
const group = process.argv[2];

const MiB = 1 << 20;
const OPTIONS = { tabSize: 4, insertSpaces: true };

function sqlindent(text, args = []) {
  return execFileSync(SQLINDENT, args, { input: text, encoding: 'utf8', maxBuffer: 1 << 28 });
}

function framed(message) {
  const body = Buffer.isBuffer(message) ? message : Buffer.from(JSON.stringify(message));
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
}

// Lines as LSP 3.17 counts them: ended by \n, \r\n or a lone \r (or, with
// `ends` of /\r\n|\n/g, as Vim, Neovim and Emacs count them).  Each is
// [start, end] in JS string offsets, the end before its terminator.
const LSP_LINE_ENDS = /\r\n|\r|\n/g;
const EDITOR_LINE_ENDS = /\r\n|\n/g;
function lspLines(text, ends = LSP_LINE_ENDS) {
  const lines = [];
  ends.lastIndex = 0;
  let start = 0;
  for (let m; (m = ends.exec(text)) !== null;) {
    lines.push([start, m.index]);
    start = m.index + m[0].length;
  }
  lines.push([start, text.length]);
  return lines;
}

// Applies TextEdits (UTF-16 positions) to `text`, lines counted as `ends`
// cuts them, checking that each one replaces only leading white space of
// one line with white space.
function applyWhiteEdits(text, edits, ends = LSP_LINE_ENDS) {
  const lines = lspLines(text, ends);
  const spans = edits.map((e) => {
    const { start, end } = e.range;
    assert.equal(start.line, end.line, `an edit spans lines: ${JSON.stringify(e)}`);
    assert.equal(start.character, 0, `an edit starts inside a line: ${JSON.stringify(e)}`);
    assert.ok(start.line < lines.length, `an edit past the last line: ${JSON.stringify(e)}`);
    const [from, to] = lines[start.line];
    const replaced = text.slice(from, Math.min(from + end.character, to));
    assert.match(replaced, /^[ \t]*$/, `an edit replaces more than white space: ${JSON.stringify(e)}`);
    assert.match(e.newText, /^[ \t]*$/);
    return [from, from + replaced.length, e.newText];
  });
  spans.sort((a, b) => b[0] - a[0]);
  for (const [from, to, newText] of spans) text = text.slice(0, from) + newText + text.slice(to);
  return text;
}

// A position (UTF-16) at a JS string offset, lines counted as LSP does.
function positionAt(text, offset) {
  const lines = lspLines(text);
  const line = lines.findIndex(([s, e], i) => offset >= s && (offset <= e || i === lines.length - 1));
  return { line, character: offset - lines[line][0] };
}

// A server with a vscode-jsonrpc client; raw() writes bytes the library
// would not send into the same stream, after what was sent before.
class Session {
  constructor(args = []) {
    startServer(this, SERVER, args);
    this.shown = [];
    this.connection.onNotification(lsp.ShowMessageNotification.type, (p) => this.shown.push(p));
    this.connection.listen();
    this.texts = {};
    this.version = 0;
  }

  async initialize() {
    await this.connection.sendRequest(lsp.InitializeRequest.type,
      { processId: process.pid, rootUri: null, capabilities: {} });
    await this.connection.sendNotification(lsp.InitializedNotification.type, {});
  }

  open(uri, text) {
    this.texts[uri] = text;
    return this.connection.sendNotification(lsp.DidOpenTextDocumentNotification.type,
      { textDocument: { uri, languageId: 'sql', version: ++this.version, text } });
  }

  // Replaces [from, to) of the client's text (JS string offsets).
  change(uri, from, to, text) {
    const old = this.texts[uri];
    const range = { start: positionAt(old, from), end: positionAt(old, to) };
    this.texts[uri] = old.slice(0, from) + text + old.slice(to);
    return this.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri, version: ++this.version }, contentChanges: [{ range, text }] });
  }

  replaceWhole(uri, text) {
    this.texts[uri] = text;
    return this.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri, version: ++this.version }, contentChanges: [{ text }] });
  }

  raw(bytes) {
    return new Promise((resolve, reject) => this.child.stdin.write(bytes, (e) => (e ? reject(e) : resolve())));
  }

  format(uri, options = OPTIONS) {
    return this.connection.sendRequest(lsp.DocumentFormattingRequest.type, { textDocument: { uri }, options });
  }

  async close() {
    await this.connection.sendRequest(lsp.ShutdownRequest.type);
    await this.connection.sendNotification(lsp.ExitNotification.type);
    const code = await this.exited;
    this.connection.dispose();
    return code;
  }
}

// The error a request is answered with.
async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('the request succeeded');
}

// Raw bytes in, the messages out, with the exit status.
function rawRun(chunks, args = [], program = SERVER) {
  const result = spawnSync(program, args, { input: Buffer.concat(chunks), timeout: 30000, maxBuffer: 1 << 26 });
  assert.equal(result.error, undefined, 'the server answered and stopped in time');
  const messages = [];
  for (let at = 0; at < result.stdout.length;) {
    const head = result.stdout.indexOf('\r\n\r\n', at);
    const length = Number(/^Content-Length: (\d+)$/.exec(result.stdout.slice(at, head).toString())[1]);
    messages.push(JSON.parse(result.stdout.slice(head + 4, head + 4 + length).toString()));
    at = head + 4 + length;
  }
  return { status: result.status, messages };
}

const initialize = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } };
const shutdown = { jsonrpc: '2.0', id: 99, method: 'shutdown' };
const exit = { jsonrpc: '2.0', method: 'exit' };
const opening = (uri, text) => ({ jsonrpc: '2.0', method: 'textDocument/didOpen',
  params: { textDocument: { uri, languageId: 'sql', version: 1, text } } });
const formatting = (id, uri) => ({ jsonrpc: '2.0', id, method: 'textDocument/formatting',
  params: { textDocument: { uri }, options: OPTIONS } });

// Lone surrogates as U+FFFD, as the server takes them.
const wellFormed = (text) => text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');

const groups = {};

// ---- changes the server cannot take ------------------------------------------

groups.LostChanges = () => {
  test('a lone surrogate escape is one UTF-16 unit, U+FFFD, and positions stay the client\'s', async () => {
    const s = new Session();
    await s.initialize();
    const a = 'untitled:a';
    await s.open(a, 'begin\nx;\nend\n');
    // A change holding a lone high surrogate, one after it on its line,
    // one holding a lone low surrogate.
    await s.change(a, 6, 6, 'if a then -- \ud800\n');
    const t = s.texts[a];
    await s.change(a, t.indexOf('\ud800') + 1, t.indexOf('\ud800') + 1, ' \udc00z');
    await s.change(a, s.texts[a].indexOf('x;'), s.texts[a].indexOf('x;'), 'end if;\n');
    const b = 'untitled:b';
    await s.open(b, 'begin\n-- \udfff\ud800 x\nx;\nend\n');
    await s.change(b, 11, 11, '\n  y;');
    for (const uri of [a, b]) {
      const result = applyWhiteEdits(s.texts[uri], await s.format(uri));
      assert.equal(wellFormed(result), sqlindent(wellFormed(s.texts[uri])), uri);
    }
    assert.equal(await s.close(), 0);
  });

  // Changes to `a` that the server cannot take: text that is not UTF-8, and
  // bodies over the message limit with the document's URI before the text
  // and after it.
  const notUtf8 = (uri, version) => {
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', method: 'textDocument/didChange',
      params: { textDocument: { uri, version }, contentChanges: [
        { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, text: 'XX\n' }] } }));
    const at = body.indexOf('XX');
    body[at] = 0xff;
    body[at + 1] = 0xfe;
    return framed(body);
  };
  const tooLarge = (uri, version, uriFirst) => {
    const change = { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } },
      text: 'x'.repeat(65 * MiB) + '\n' };
    const params = uriFirst ? { textDocument: { uri, version }, contentChanges: [change] }
      : { contentChanges: [change], textDocument: { uri, version } };
    return framed({ jsonrpc: '2.0', method: 'textDocument/didChange', params });
  };
  const cases = [
    ['bytes that are not UTF-8', notUtf8],
    ['a body over the limit, its URI first', (u, v) => tooLarge(u, v, true)],
    ['a body over the limit, its URI last', (u, v) => tooLarge(u, v, false)],
  ];
  for (const [name, change] of cases) {
    test(`a change not taken (${name}) puts that document out of step until it is replaced`, async () => {
      const s = new Session();
      await s.initialize();
      const a = 'untitled:a';
      const b = 'untitled:b';
      await s.open(a, '  BEGIN\nx;\nEND\n');
      await s.open(b, 'begin\nx;\nend\n');
      await s.raw(change(a, ++s.version));
      const error = await failure(s.format(a));
      assert.equal(error.code, lsp.LSPErrorCodes.RequestFailed, error.message);
      // The other document, if it is served, is served right.
      try {
        assert.equal(applyWhiteEdits(s.texts[b], await s.format(b)), 'begin\n    x;\nend\n');
      } catch (e) {
        assert.equal(e.code, lsp.LSPErrorCodes.RequestFailed, e.message);
      }
      // Replaced whole, or opened again, it is served again.
      await s.replaceWhole(a, 'begin\nx;\nend\n');
      assert.equal(applyWhiteEdits(s.texts[a], await s.format(a)), 'begin\n    x;\nend\n');
      await s.raw(change(a, ++s.version));
      assert.equal((await failure(s.format(a))).code, lsp.LSPErrorCodes.RequestFailed);
      await s.open(a, 'begin\ny;\nend\n');
      assert.equal(applyWhiteEdits(s.texts[a], await s.format(a)), 'begin\n    y;\nend\n');
      await s.open(b, 'begin\nx;\nend\n');
      assert.equal(applyWhiteEdits(s.texts[b], await s.format(b)), 'begin\n    x;\nend\n');
      assert.equal(await s.close(), 0);
    });
  }

  // Messages the server cannot take, each as bytes: JSON with every '/'
  // written '\/', as Neovim's encoder writes it, and a Latin-1 byte put in
  // place of "XX" where there is one.
  const body = (message, { escaped = false, latin1 = false } = {}) => {
    let json = JSON.stringify(message);
    if (escaped) json = json.replace(/\//g, '\\/');
    const bytes = Buffer.from(json);
    if (latin1) bytes[bytes.indexOf('XX')] = 0xe9;
    return bytes;
  };
  const notification = (method, params) => ({ jsonrpc: '2.0', method, params });
  const edit = (uri, text) => notification('textDocument/didChange', { textDocument: { uri, version: 9 },
    contentChanges: [{ range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } }, text }] });
  const a = 'file:///nowhere/a.sql';
  const b = 'file:///nowhere/b.sql';
  const lost = [
    // [what, the bytes, whether `a` goes out of step]
    ['a configuration with a Latin-1 byte', framed(body(notification('workspace/didChangeConfiguration',
      { settings: { sqlindent: { indent: 4 }, other: 'XX' } }), { latin1: true })), false],
    ['a configuration with a trailing comma', framed(Buffer.from(
      '{"jsonrpc":"2.0","method":"workspace/didChangeConfiguration","params":{"settings":{"sqlindent":{}}},}')), false],
    ['watched files with a Latin-1 byte', framed(body(notification('workspace/didChangeWatchedFiles',
      { changes: [{ uri: a, type: 2 }, { uri: 'file:///nowhere/XX.sql', type: 1 }] }), { latin1: true })), false],
    ['an escaped configuration with a Latin-1 byte', framed(body(notification('workspace/didChangeConfiguration',
      { settings: { sqlindent: { indent: 4 }, other: 'XX' } }), { escaped: true, latin1: true })), false],
    ['an escaped change over the limit', framed(body(edit(a, 'x'.repeat(65 * MiB)), { escaped: true })), true],
    ['an escaped change with a Latin-1 byte', framed(body(edit(a, 'XX\n'), { escaped: true, latin1: true })), true],
    ['an escaped change, its text first, with a Latin-1 byte', framed(body({ params: { contentChanges: [{ text: 'XX' }],
      textDocument: { uri: a } }, method: 'textDocument/didChange', jsonrpc: '2.0' }, { escaped: true, latin1: true })), true],
  ];
  test('only the documents a lost message could have changed go out of step', async () => {
    const s = new Session();
    await s.initialize();
    for (const [what, bytes, changes] of lost) {
      await s.open(a, 'begin\nx;\nend\n');
      await s.open(b, 'begin\ny;\nend\n');
      await s.raw(bytes);
      assert.equal(applyWhiteEdits(s.texts[b], await s.format(b)), 'begin\n    y;\nend\n', what);
      if (changes) {
        assert.equal((await failure(s.format(a))).code, lsp.LSPErrorCodes.RequestFailed, what);
      } else {
        assert.equal(applyWhiteEdits(s.texts[a], await s.format(a)), 'begin\n    x;\nend\n', what);
      }
    }
    assert.equal(await s.close(), 0);
  });
};

// ---- a lone CR ends a line, as LSP 3.17 counts lines -------------------------------

groups.LoneCarriageReturn = () => {
  // A lone CR is a line end to the server, as LSP counts lines, and none to
  // Vim, Neovim and Emacs: edits go only where both count the same lines,
  // up to the start of the line the first lone CR ends; a request past it
  // is refused with an error that names that line.
  const refusedAt = async (promise, line, what) => {
    const error = await failure(promise);
    assert.equal(error.code, lsp.LSPErrorCodes.RequestFailed, what);
    assert.match(error.message, new RegExp(`^line ${line} holds a lone carriage return`), what);
  };

  test('past the first lone CR every formatting request is refused, naming its line', async () => {
    const s = new Session();
    await s.initialize();
    const u = 'untitled:cr';
    const range = (first, last) => s.connection.sendRequest(lsp.DocumentRangeFormattingRequest.type,
      { textDocument: { uri: u }, range: { start: { line: first, character: 0 }, end: { line: last, character: 1 } },
        options: OPTIONS });
    const typed = (line, ch) => s.connection.sendRequest(lsp.DocumentOnTypeFormattingRequest.type,
      { textDocument: { uri: u }, position: { line, character: ch === '\n' ? 0 : 1 }, ch, options: OPTIONS });
    // The lone CR at the end of line 3 (as both count), in a comment; the
    // last line of the three readings is END.
    const text = 'BEGIN\nIF a THEN\nSELECT 1; -- a\rb\n  x;\nEND IF;\nEND\n';
    await s.open(u, text);
    await refusedAt(s.format(u), 3, 'whole document');
    await refusedAt(range(2, 3), 3, 'a range past the line');
    await refusedAt(range(4, 4), 3, 'a range after it');
    await refusedAt(typed(4, '\n'), 3, 'Enter after it');
    await refusedAt(typed(5, ';'), 3, 'a key after it');
    // Up to that line both readings agree: the edits are the same place
    // and the same result for either.
    const before = await range(0, 2);
    assert.deepEqual(before.map((e) => e.range.start.line), [1, 2]);
    const vim = applyWhiteEdits(text, before, EDITOR_LINE_ENDS);
    assert.equal(applyWhiteEdits(text, before), vim);
    assert.equal(vim, 'BEGIN\n    IF a THEN\n        SELECT 1; -- a\rb\n  x;\nEND IF;\nEND\n');
    // (the server's copy still has IF at column 0: the edits were not applied)
    assert.deepEqual((await typed(2, '\n')).map((e) => [e.range.start.line, e.newText]), [[2, '    ']]);
    // The whole document once the CR is a line end of either kind.
    for (const end of ['\n', '\r\n']) {
      const fixed = text.replace('\rb', end + 'b');
      await s.replaceWhole(u, fixed);
      assert.equal(applyWhiteEdits(fixed, await s.format(u), EDITOR_LINE_ENDS), sqlindent(fixed), JSON.stringify(end));
    }
    // Positions are still LSP's: a change after a lone CR, by its numbering,
    // lands where the client meant, and the line that CR ends is formatted.
    await s.open(u, 'begin\nx;\ry;\nend\n');
    await s.change(u, s.texts[u].indexOf('y;'), s.texts[u].indexOf('y;'), 'z;\n');
    assert.equal(s.texts[u], 'begin\nx;\rz;\ny;\nend\n');
    await refusedAt(s.format(u), 2, 'after a change');
    await s.change(u, s.texts[u].indexOf('\r'), s.texts[u].indexOf('\r') + 1, '\n');
    assert.equal(applyWhiteEdits(s.texts[u], await s.format(u), EDITOR_LINE_ENDS), sqlindent(s.texts[u]));
    assert.equal(await s.close(), 0);
  });

  test('the line named is the first lone CR\'s: on the first line, at the very end, after CR LF', async () => {
    const s = new Session();
    await s.initialize();
    const u = 'untitled:cr';
    for (const [text, line] of [['begin\rx;\rend\r', 1], ['begin\nx;\nend\r', 3], ['\r\nbegin\r\r\n', 2]]) {
      await s.open(u, text);
      await refusedAt(s.format(u), line, JSON.stringify(text));
    }
    assert.equal(await s.close(), 0);
  });
};

// ---- framing ---------------------------------------------------------------------

groups.HeaderConflict = () => {
  test('two different Content-Length headers: the block is refused, the next message is served', () => {
    const body = '{"jsonrpc":"2.0","id":3,"method":"shutdown"}';
    const blocks = [
      `Content-Length: ${body.length}\r\nContent-Length: ${body.length + 1}\r\n\r\n`,
      `Content-Length: ${body.length + 1}\r\nContent-Length: ${body.length}\r\n\r\n`,
      `Content-Length: ${body.length}\nContent-Type: application/vscode-jsonrpc\nContent-Length: 2\n\n`,
      `Content-Length: ${body.length}\r\nContent-Length: 4\r\n\r\n`,
    ];
    for (const block of blocks) {
      const r = rawRun([framed(initialize), framed(opening('untitled:a', 'begin\nx;\nend\n')),
        Buffer.from(block + body), framed(formatting(2, 'untitled:a')), framed(shutdown), framed(exit)]);
      const errors = r.messages.filter((m) => m.error);
      assert.equal(errors.length, 1, `${JSON.stringify(block)}: ${JSON.stringify(errors)}`);
      assert.equal(errors[0].id, null);
      assert.deepEqual(r.messages.filter((m) => !m.error && 'id' in m).map((m) => m.id), [1, 2, 99],
        JSON.stringify(block));
      assert.equal(r.status, 0);
    }
  });
};

// ---- the message limit -------------------------------------------------------------

groups.MessageLimit = () => {
  // 70 MiB of comment lines, then a block that needs work.
  const big = ('-- ' + 'x'.repeat(1020) + '\n').repeat(70 * 1024) + 'begin\nx;\nend\n';
  const lines = 70 * 1024;

  test('--help names the limit and the option that raises it', () => {
    const help = spawnSync(SERVER, ['--help'], { encoding: 'utf8' });
    assert.equal(help.status, 0);
    assert.match(help.stdout, /64 MiB/);
    assert.match(help.stdout, /--max-message-size/);
  });

  test('a document over the limit is refused and the client is told why', async () => {
    const s = new Session();
    await s.initialize();
    await s.open('untitled:big', big);
    const error = await failure(s.format('untitled:big'));
    assert.equal(error.code, lsp.LSPErrorCodes.RequestFailed);
    assert.match(error.message, /limit/, error.message);
    assert.ok(s.shown.some((m) => m.type <= lsp.MessageType.Warning && /64 MiB/.test(m.message) &&
      /--max-message-size/.test(m.message)), JSON.stringify(s.shown));
    // The server goes on.
    await s.open('untitled:small', 'begin\nx;\nend\n');
    assert.equal((await s.format('untitled:small')).length, 1);
    assert.equal(await s.close(), 0);
  });

  test('--max-message-size raises the limit', async () => {
    for (const size of ['80M', String(80 * MiB), '1G']) {
      const s = new Session(['--max-message-size', size]);
      await s.initialize();
      await s.open('untitled:big', big);
      assert.deepEqual(await s.format('untitled:big'), [{ range: { start: { line: lines + 1, character: 0 },
        end: { line: lines + 1, character: 0 } }, newText: '    ' }], size);
      assert.equal(await s.close(), 0);
    }
    for (const bad of ['0', 'x', '-5M', '12Q']) {
      const r = spawnSync(SERVER, ['--max-message-size', bad], { input: '' });
      assert.equal(r.status, 2, bad);
      assert.match(r.stderr.toString(), /--max-message-size/, bad);
    }
  });
};

// ---- a body that arrives in small reads -------------------------------------------------

groups.SlowArrival = () => {
  test('a body read in pieces of 1,448 bytes costs about what it costs read whole', async (t) => {
    const cpu = (pid) => {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return (Number(fields[11]) + Number(fields[12])) / 100; // clock ticks of Linux: 1/100 s
    };
    const read = (pid) => Number(/rchar: (\d+)/.exec(fs.readFileSync(`/proc/${pid}/io`, 'utf8'))[1]);
    const text = 'begin\n    x;\nend\n'.repeat(Math.floor(24 * MiB / 17));
    // CPU time of the server for the opening message of a 24 MiB document
    // and a formatting request after it, the message written at once or
    // 1,448 bytes at a time, each written once the server has read the last.
    async function cost(paced) {
      const s = new Session();
      await s.initialize();
      const pid = s.child.pid;
      const before = cpu(pid);
      const message = framed(opening('untitled:a', text));
      if (!paced) {
        await s.raw(message);
      } else {
        for (let at = 0; at < message.length; at += 1448) {
          const had = read(pid);
          const piece = message.subarray(at, at + 1448);
          await s.raw(piece);
          while (read(pid) < had + piece.length) await new Promise((r) => setImmediate(r));
        }
      }
      assert.deepEqual(await s.format('untitled:a'), []);
      const used = cpu(pid) - before;
      assert.equal(await s.close(), 0);
      return used;
    }
    const whole = await cost(false);
    const paced = await cost(true);
    // Each small read costs a system call and a wake-up: a few times the
    // whole, but no more however large the body.
    const figures = `${paced.toFixed(2)} s of CPU in small reads against ${whole.toFixed(2)} s read whole`;
    t.diagnostic(figures);
    assert.ok(paced <= 4 * whole + 0.5, figures);
  });
};

// ---- the memory of a large answer ------------------------------------------------------

groups.LargeAnswer = () => {
  test('formatting 5 million lines that all change peaks within 3 times the document', async (t) => {
    const text = 'begin\n' + ' x;\n'.repeat(5e6);
    const report = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-lsp-')), 'peak');
    const child = spawn('/usr/bin/time', ['-f', '%M', '-o', report, SERVER], { stdio: ['pipe', 'pipe', 'inherit'] });
    stopAtEnd(child);
    // The answers, the large one counted but not kept.
    const answers = [];
    let pending = Buffer.alloc(0);
    let body = null; // { length, seen, head }
    child.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        if (body === null) {
          const end = pending.indexOf('\r\n\r\n');
          if (end < 0) return;
          body = { length: Number(/Content-Length: (\d+)/.exec(pending.slice(0, end))[1]), seen: 0, head: '' };
          pending = pending.subarray(end + 4);
        }
        const take = Math.min(body.length - body.seen, pending.length);
        if (body.head.length < 200) body.head += pending.subarray(0, Math.min(take, 200)).toString();
        body.seen += take;
        pending = pending.subarray(take);
        if (body.seen < body.length) return;
        answers.push(body);
        body = null;
      }
    });
    const exited = new Promise((resolve) => child.on('exit', resolve));
    child.stdin.write(framed(initialize));
    child.stdin.write(framed(opening('untitled:a', text)));
    child.stdin.write(framed(formatting(2, 'untitled:a')));
    child.stdin.write(framed(shutdown));
    child.stdin.end(framed(exit));
    assert.equal(await exited, 0);
    const answer = answers.find((a) => a.head.startsWith('{"id":2,'));
    assert.ok(answer && answer.length > 5e6 * 50, 'an edit for every line');
    assert.match(answer.head, /^\{"id":2,"jsonrpc":"2.0","result":\[\{"newText":"    ","range":/);
    const peak = Number(fs.readFileSync(report, 'utf8').trim().split('\n').pop()) * 1024;
    fs.rmSync(path.dirname(report), { recursive: true });
    const figures = `peak ${(peak / MiB).toFixed(1)} MiB for a document of ${(text.length / MiB).toFixed(1)} MiB`;
    t.diagnostic(figures);
    assert.ok(peak <= 3 * text.length, figures);
  });
};

// ---- messages too large for the memory --------------------------------------------------

groups.MemoryLimits = () => {
  // The server under `ulimit -v` (KiB), raw bytes in.
  const limited = (kib, chunks, args = []) =>
    rawRun(chunks, ['-c', `ulimit -v ${kib} && exec "$0" "$@"`, SERVER, ...args], 'bash');

  test('a body the server cannot get memory for is refused as an over-limit one, and the server goes on', () => {
    const a = 'file:///nowhere/a.sql';
    const b = 'file:///nowhere/b.sql';
    const change = framed({ jsonrpc: '2.0', method: 'textDocument/didChange', params: {
      textDocument: { uri: a, version: 2 },
      contentChanges: [{ text: 'x'.repeat(63 * MiB) }] } });
    const r = limited(60 * 1024, [framed(initialize), framed(opening(a, 'begin\nx;\nend\n')),
      framed(opening(b, 'begin\ny;\nend\n')), change, framed(formatting(2, a)), framed(formatting(3, b)),
      framed(shutdown), framed(exit)]);
    const refusal = r.messages.find((m) => m.error && m.id === null);
    assert.match(refusal?.error.message ?? '', /more than the memory the server can get/, JSON.stringify(r.messages));
    assert.ok(r.messages.some((m) => m.method === 'window/showMessage' && /refused/.test(m.params.message)));
    const byId = Object.fromEntries(r.messages.filter((m) => m.id).map((m) => [m.id, m]));
    assert.equal(byId[2].error.code, lsp.LSPErrorCodes.RequestFailed, 'the document it changed is out of step');
    assert.deepEqual(byId[3].result.map((e) => e.newText), ['    ']);
    assert.equal(r.status, 0);
  });

  test('a header announcing 900 GB under --max-message-size 1000G is refused, not a crash', () => {
    const r = limited(1024 * 1024, [framed(initialize), Buffer.from('Content-Length: 900000000000\r\n\r\n{"jsonrpc"')],
      ['--max-message-size', '1000G']);
    assert.match(r.messages.find((m) => m.error)?.error.message ?? '', /900000000000 bytes, more than the memory/);
    assert.equal(r.status, 1, 'the input ended without shutdown');
  });

  test('a refused message naming 5 million URIs costs bounded memory', (t) => {
    const report = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-lsp-')), 'peak');
    const uris = Array.from({ length: 5e6 }, (_, i) => `{"uri":"file:///d/${i}.sql"}`).join(',');
    const refused = Buffer.from(`{"jsonrpc":"2.0","method":"textDocument/didChange","params":{"x":[${uris}]}}`);
    const r = rawRun([framed(initialize), framed(opening('untitled:a', 'begin\nx;\nend\n')), framed(refused),
      framed(formatting(2, 'untitled:a')), framed(shutdown), framed(exit)],
    ['-f', '%M', '-o', report, SERVER], '/usr/bin/time');
    assert.equal(r.status, 0);
    assert.ok(refused.length > 64 * MiB, 'over the limit');
    const peak = Number(fs.readFileSync(report, 'utf8').trim().split('\n').pop()) * 1024;
    fs.rmSync(path.dirname(report), { recursive: true });
    const figures = `peak ${(peak / MiB).toFixed(1)} MiB for a refused message of ${(refused.length / MiB).toFixed(1)} MiB`;
    t.diagnostic(figures);
    assert.ok(peak < 32 * MiB, figures);
    // Named among millions, any document may have been meant.
    assert.equal(r.messages.find((m) => m.id === 2).error.code, lsp.LSPErrorCodes.RequestFailed);
  });
};

// ---- formatting options of the wrong type ---------------------------------------------------

groups.OptionTypes = () => {
  test('FormattingOptions of the wrong type are InvalidParams, in every formatting request', async () => {
    const s = new Session();
    await s.initialize();
    const u = 'untitled:a';
    await s.open(u, 'begin\nx;\nend\n');
    const requests = [
      [lsp.DocumentFormattingRequest.type, {}],
      [lsp.DocumentRangeFormattingRequest.type, { range: { start: { line: 0, character: 0 }, end: { line: 2, character: 0 } } }],
      [lsp.DocumentOnTypeFormattingRequest.type, { position: { line: 1, character: 0 }, ch: '\n' }],
    ];
    const wrong = [
      { tabSize: '4', insertSpaces: true },
      { tabSize: 4, insertSpaces: 'yes' },
      { tabSize: 4.5, insertSpaces: true },
      { tabSize: -1, insertSpaces: true },
      { tabSize: null, insertSpaces: true },
      { tabSize: 4, insertSpaces: 1 },
      { tabSize: [4], insertSpaces: true },
      'tabs',
    ];
    for (const [type, params] of requests) {
      // Of the right types, they are used.
      const edits = await s.connection.sendRequest(type, { textDocument: { uri: u }, ...params,
        options: { tabSize: 2, insertSpaces: true } });
      assert.deepEqual(edits.map((e) => e.newText), ['  '], type.method);
      for (const options of wrong) {
        const error = await failure(s.connection.sendRequest(type, { textDocument: { uri: u }, ...params, options }));
        assert.equal(error.code, lsp.ErrorCodes.InvalidParams, `${type.method} ${JSON.stringify(options)}`);
      }
    }
    assert.equal(await s.close(), 0);
  });
};

if (!groups[group]) {
  console.error(`usage: node hostile_test.js {${Object.keys(groups).join('|')}}`);
  process.exit(2);
}
groups[group]();
