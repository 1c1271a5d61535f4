// sqlindent-lsp as a process, driven by a client on vscode-jsonrpc and
// vscode-languageserver-protocol (what VS Code's own client is built on), and
// for the bad-input cases by raw bytes on its standard input.
//
//   node protocol_test.js GROUP
// Environment: SQLINDENT_LSP, SQLINDENT (the binaries), SQLINDENT_EXAMPLE (a
// SQL file).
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
const EXAMPLE = fs.readFileSync(process.env.SQLINDENT_EXAMPLE, 'utf8');
const group = process.argv[2];

// ---- helpers ---------------------------------------------------------------

function sqlindent(text, args = [], file = null) {
  if (file) {
    fs.writeFileSync(file, text);
    return execFileSync(SQLINDENT, [...args, file], { encoding: 'utf8', maxBuffer: 1 << 26 });
  }
  return execFileSync(SQLINDENT, args, { input: text, encoding: 'utf8', maxBuffer: 1 << 26 });
}

// Code units of a string in an encoding.
function units(text, encoding) {
  if (encoding === 'utf-8') return Buffer.byteLength(text, 'utf8');
  if (encoding === 'utf-32') return [...text].length;
  return text.length;
}

// The JS string index of an LSP position in `text`.
function offsetAt(text, position, encoding) {
  let start = 0;
  for (let line = 0; line < position.line; ++line) {
    const next = text.indexOf('\n', start);
    assert.notEqual(next, -1, `line ${position.line} is past the end`);
    start = next + 1;
  }
  let end = text.indexOf('\n', start);
  if (end === -1) end = text.length;
  if (end > start && text[end - 1] === '\r') --end;
  let i = start;
  let counted = 0;
  while (i < end) {
    const ch = String.fromCodePoint(text.codePointAt(i));
    if (counted + units(ch, encoding) > position.character) break;
    counted += units(ch, encoding);
    i += ch.length;
  }
  return i;
}

function positionAt(text, offset, encoding) {
  const before = text.slice(0, offset);
  const line = before.split('\n').length - 1;
  return { line, character: units(before.slice(before.lastIndexOf('\n') + 1), encoding) };
}

function applyEdits(text, edits, encoding = 'utf-16') {
  const spans = edits.map((e) => [offsetAt(text, e.range.start, encoding),
                                  offsetAt(text, e.range.end, encoding), e.newText]);
  spans.sort((a, b) => b[0] - a[0]);
  for (const [from, to, newText] of spans) text = text.slice(0, from) + newText + text.slice(to);
  return text;
}


// A server with a connected client.
class Session {
  constructor(args = []) {
    startServer(this, SERVER, args);
    this.logs = [];
    this.connection.onNotification(lsp.LogMessageNotification.type, (p) => this.logs.push(p));
    this.connection.listen();
    this.version = 0;
  }

  async initialize(capabilities = {}, initializationOptions = undefined) {
    this.result = await this.connection.sendRequest(lsp.InitializeRequest.type, {
      processId: process.pid, rootUri: null, capabilities, initializationOptions,
    });
    this.encoding = this.result.capabilities.positionEncoding;
    await this.connection.sendNotification(lsp.InitializedNotification.type, {});
    return this.result;
  }

  open(uri, text) {
    this.texts = this.texts || {};
    this.texts[uri] = text;
    return this.connection.sendNotification(lsp.DidOpenTextDocumentNotification.type, {
      textDocument: { uri, languageId: 'sql', version: ++this.version, text },
    });
  }

  // Replaces [from, to) of the client's text (JS string offsets) and tells
  // the server with a range in the session's encoding.
  change(uri, from, to, newText) {
    const text = this.texts[uri];
    const range = { start: positionAt(text, from, this.encoding), end: positionAt(text, to, this.encoding) };
    this.texts[uri] = text.slice(0, from) + newText + text.slice(to);
    return this.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type, {
      textDocument: { uri, version: ++this.version }, contentChanges: [{ range, text: newText }],
    });
  }

  format(uri, options = { tabSize: 4, insertSpaces: true }) {
    return this.connection.sendRequest(lsp.DocumentFormattingRequest.type, { textDocument: { uri }, options });
  }

  formatRange(uri, range, options = { tabSize: 4, insertSpaces: true }) {
    return this.connection.sendRequest(lsp.DocumentRangeFormattingRequest.type,
      { textDocument: { uri }, range, options });
  }

  onType(uri, position, ch, options = { tabSize: 4, insertSpaces: true }) {
    return this.connection.sendRequest(lsp.DocumentOnTypeFormattingRequest.type,
      { textDocument: { uri }, position, ch, options });
  }

  // Applies edits to the client's text as an editor does, telling the
  // server of each, last first.
  async apply(uri, edits) {
    const sorted = [...edits].sort((a, b) => b.range.start.line - a.range.start.line ||
      b.range.start.character - a.range.start.character);
    for (const e of sorted) {
      this.texts[uri] = applyEdits(this.texts[uri], [e], this.encoding);
      await this.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
        { textDocument: { uri, version: ++this.version }, contentChanges: [{ range: e.range, text: e.newText }] });
    }
  }

  // Formats and applies the edits.
  async formatted(uri, options) {
    const edits = await this.format(uri, options);
    await this.apply(uri, edits);
    return { text: this.texts[uri], edits };
  }

  async close() {
    await this.connection.sendRequest(lsp.ShutdownRequest.type);
    await this.connection.sendNotification(lsp.ExitNotification.type);
    const code = await this.exited;
    this.connection.dispose();
    return code;
  }
}

// The error code a request is answered with (with `whole`, the error).
async function errorCode(promise, whole = false) {
  try {
    await promise;
  } catch (e) {
    return whole ? e : e.code;
  }
  assert.fail('the request succeeded');
}

// Raw bytes in, the messages out, with the exit status and standard error.
function rawRun(chunks) {
  const input = Buffer.concat(chunks.map((c) => (Buffer.isBuffer(c) ? c : Buffer.from(c))));
  const result = spawnSync(SERVER, [], { input, timeout: 20000, maxBuffer: 1 << 26 });
  assert.equal(result.error, undefined, 'the server answered and stopped in time');
  const out = result.stdout;
  const messages = [];
  let at = 0;
  while (at < out.length) {
    const head = out.indexOf('\r\n\r\n', at);
    assert.notEqual(head, -1, 'standard output holds only framed messages');
    const match = /^Content-Length: (\d+)$/.exec(out.slice(at, head).toString());
    assert.ok(match, 'each message has exactly a Content-Length header');
    const length = Number(match[1]);
    messages.push(JSON.parse(out.slice(head + 4, head + 4 + length).toString()));
    at = head + 4 + length;
  }
  return { status: result.status, messages, stderr: result.stderr.toString() };
}

function framed(message) {
  const body = Buffer.isBuffer(message) ? message
    : Buffer.from(typeof message === 'string' ? message : JSON.stringify(message));
  return Buffer.concat([Buffer.from(`Content-Length: ${body.length}\r\n\r\n`), body]);
}

const initialize = { jsonrpc: '2.0', id: 1, method: 'initialize', params: { capabilities: {} } };
const shutdown = { jsonrpc: '2.0', id: 99, method: 'shutdown' };
const exit = { jsonrpc: '2.0', method: 'exit' };
const uri = 'file:///nowhere/doc.sql';
const opening = (text, u = uri) => ({ jsonrpc: '2.0', method: 'textDocument/didOpen',
  params: { textDocument: { uri: u, languageId: 'sql', version: 1, text } } });
const formatting = (id, u = uri) => ({ jsonrpc: '2.0', id, method: 'textDocument/formatting',
  params: { textDocument: { uri: u }, options: { tabSize: 4, insertSpaces: true } } });

const groups = {};

// ---- capabilities and lifecycle --------------------------------------------

groups.Capabilities = () => {
  test('initialize announces sync, formatting and on-type triggers', async () => {
    const s = new Session();
    const result = await s.initialize();
    const caps = result.capabilities;
    assert.equal(caps.positionEncoding, 'utf-16');
    assert.deepEqual(caps.textDocumentSync.change, lsp.TextDocumentSyncKind.Incremental);
    assert.equal(caps.textDocumentSync.openClose, true);
    assert.equal(caps.documentFormattingProvider, true);
    assert.equal(caps.documentRangeFormattingProvider, true);
    assert.equal(caps.documentOnTypeFormattingProvider.firstTriggerCharacter, '\n');
    // CR (Enter, as some clients send it), every printable ASCII character
    // and the letters and no-break space of Latin, Greek and Cyrillic
    // (U+00A0 to U+04FF): any of them can complete a closing word or break
    // one (END + Ü, END + U+00A0).
    const printable = Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i));
    const beyond = Array.from({ length: 0x500 - 0xa0 }, (_, i) => String.fromCharCode(0xa0 + i));
    assert.deepEqual([...caps.documentOnTypeFormattingProvider.moreTriggerCharacter].sort(),
      ['\r', ...printable, ...beyond].sort());
    assert.equal(result.serverInfo.name, 'sqlindent-lsp');
    assert.equal(await s.close(), 0);
  });

  test('the position encoding is chosen from what the client offers', async () => {
    for (const [offered, chosen] of [[undefined, 'utf-16'], [['utf-16'], 'utf-16'],
      [['utf-32', 'utf-16'], 'utf-32'], [['utf-16', 'utf-8', 'utf-32'], 'utf-8'], [['latin-1'], 'utf-16']]) {
      const s = new Session();
      const result = await s.initialize(offered ? { general: { positionEncodings: offered } } : {});
      assert.equal(result.capabilities.positionEncoding, chosen, JSON.stringify(offered));
      await s.close();
    }
  });

  test('--help and --version answer on standard output and exit 0', () => {
    for (const arg of ['--help', '--version']) {
      const r = spawnSync(SERVER, [arg], { encoding: 'utf8' });
      assert.equal(r.status, 0);
      assert.match(r.stdout, /sqlindent-lsp/);
    }
    assert.equal(spawnSync(SERVER, ['--bogus']).status, 2);
  });

  test('exit status: 0 after shutdown, 1 without; the end of input ends the server', () => {
    const cases = [
      [[initialize, shutdown, exit], 0],
      [[initialize, exit], 1],
      [[exit], 1],
      [[initialize, shutdown], 0],  // then the input ends
      [[initialize], 1],
      [[], 1],
    ];
    for (const [messages, status] of cases) {
      const r = rawRun(messages.map(framed));
      assert.equal(r.status, status, JSON.stringify(messages.map((m) => m.method)));
    }
  });

  test('requests before initialize and after shutdown are refused; notifications ignored', () => {
    const r = rawRun([formatting(5), opening('begin\nx\nend\n'), initialize, formatting(6),
      { jsonrpc: '2.0', id: 7, method: 'initialize', params: { capabilities: {} } },
      shutdown, formatting(8), opening('x'), exit, formatting(9)].map(framed));
    const byId = Object.fromEntries(r.messages.filter((m) => 'id' in m).map((m) => [m.id, m]));
    assert.equal(byId[5].error.code, lsp.ErrorCodes.ServerNotInitialized);
    // The didOpen before initialize was dropped: the document is unknown.
    assert.equal(byId[6].error.code, lsp.LSPErrorCodes.RequestFailed);
    assert.equal(byId[7].error.code, lsp.ErrorCodes.InvalidRequest);
    assert.equal(byId[99].result, null);
    assert.equal(byId[8].error.code, lsp.ErrorCodes.InvalidRequest);
    assert.equal(byId[9], undefined, 'nothing is answered after exit');
    assert.equal(r.status, 0);
  });

  test('exit stops the server at once, with the start of a message after it and the input open', async () => {
    const child = spawn(SERVER, [], { stdio: ['pipe', 'ignore', 'ignore'] });
    stopAtEnd(child);
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    child.stdin.write(Buffer.concat([framed(initialize), framed(shutdown), framed(exit),
      Buffer.from('Content-Length: 100000\r\n\r\n{"jsonrpc": "2.0"')]));
    const late = new Promise((resolve) => setTimeout(() => resolve('still running'), 10000).unref());
    assert.equal(await Promise.race([exited, late]), 0);
  });
};

// ---- formatting ----------------------------------------------------------------

// Texts that sqlindent re-indents: the example, with CRLF, with tabs and
// non-ASCII text, without a final newline.
const TEXTS = {
  example: EXAMPLE,
  crlf: EXAMPLE.replace(/\n/g, '\r\n'),
  mixed: 'begin\r\n\tif a then -- é中😀\n  set s = \'😀😀\';\r\n\t\telse\n x;\n\nend if;\nend',
};

groups.Formatting = () => {
  test('formatting gives sqlindent\'s output, one edit per changed line', async () => {
    const s = new Session();
    await s.initialize();
    for (const [name, text] of Object.entries(TEXTS)) {
      const u = `untitled:${name}`;
      await s.open(u, text);
      const { text: result, edits } = await s.formatted(u);
      assert.equal(result, sqlindent(text), name);
      const before = text.split('\n');
      const after = result.split('\n');
      const changed = before.filter((line, i) => line !== after[i]).length;
      assert.equal(edits.length, changed, `${name}: one edit per changed line`);
      for (const e of edits) {
        assert.equal(e.range.start.line, e.range.end.line);
        assert.equal(e.range.start.character, 0);
        assert.match(e.newText, /^[ \t]*$/);
        assert.match(before[e.range.start.line].slice(0, e.range.end.character), /^[ \t]*$/);
      }
      // Formatted once, nothing is left to do.
      assert.deepEqual(await s.format(u), [], name);
    }
    assert.equal(await s.close(), 0);
  });

  test('a large document: read and answered in pieces, exact, and the stream stays in step', async () => {
    // Some 2 MB: the server reads the opening message in pieces as it parses
    // it, and sends the edits (about twice that) in pieces.
    const big = EXAMPLE.repeat(2000);
    const expected = sqlindent(big);
    // The edits replace leading white space, so they apply line by line.
    const applyLines = (text, edits) => {
      const lines = text.split('\n');
      for (const e of edits) {
        const n = e.range.start.line;
        lines[n] = e.newText + lines[n].slice(e.range.end.character);
      }
      return lines.join('\n');
    };
    const r = rawRun([framed(initialize), framed(opening(big)), framed(formatting(2)),
      framed(formatting(3)), framed(shutdown), framed(exit)]);
    assert.equal(r.status, 0);
    assert.deepEqual(r.messages.map((m) => m.id), [1, 2, 3, 99]);
    assert.ok(JSON.stringify(r.messages[1]).length > 1 << 20, 'the answer is large');
    assert.equal(applyLines(big, r.messages[1].result), expected);
    assert.deepEqual(r.messages[2].result, r.messages[1].result);

    const s = new Session();
    await s.initialize();
    await s.open(uri, big);
    assert.equal(applyLines(big, await s.format(uri)), expected);
    const line = big.split('\n').length - 1;
    assert.deepEqual(await s.onType(uri, { line, character: 0 }, '\n'), []);
    assert.equal(await s.close(), 0);
  });

  test('settings: server settings, then .editorconfig, then FormattingOptions, each setting on its own', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-lsp-'));
    const file = path.join(dir, 'a b.sql');
    const fileUri = 'file://' + dir.split('/').map(encodeURIComponent).join('/') + '/a%20b.sql';
    const text = TEXTS.mixed;
    const both = 'indent_size = 3\ntab_width = 2\n';
    const cases = [
      // [the .editorconfig's settings for *.sql (null: no .editorconfig),
      //  initializationOptions, FormattingOptions, sqlindent's arguments
      //  (sqlindent reads the same .editorconfig)]
      [both, undefined, { tabSize: 2, insertSpaces: true }, ['--use-spaces']],
      [both, undefined, { tabSize: 6, insertSpaces: false }, ['--use-tabs']],
      // What .editorconfig leaves unset, the request gives: indent_size
      // alone is also the tab width, and leaves insertSpaces to the request;
      // tab_width alone leaves the step to it.
      ['indent_size = 3\n', undefined, { tabSize: 6, insertSpaces: false }, ['--use-tabs']],
      ['tab_width = 2\n', undefined, { tabSize: 6, insertSpaces: true }, ['--indent', '6']],
      [null, undefined, { tabSize: 6, insertSpaces: false }, ['--indent', '6', '--tab-width', '6', '--use-tabs']],
      [both, { indent: 3, tabWidth: 4, useTabs: true, throughBlankLines: true }, { tabSize: 2, insertSpaces: true },
        ['--indent', '3', '--tab-width', '4', '--use-tabs', '--through-blank-lines']],
      [both, { sqlindent: { indent: 5 } }, { tabSize: 2, insertSpaces: true }, ['--indent', '5', '--use-spaces']],
      // Unusable values are left out (options of the wrong type are refused: tests/lsp/hostile_test.js).
      [both, { indent: 0, tabWidth: 'x' }, { tabSize: 0, insertSpaces: true }, []],
    ];
    for (const [editorconfig, init, options, args] of cases) {
      const config = path.join(dir, '.editorconfig');
      if (editorconfig === null) fs.rmSync(config, { force: true });
      else fs.writeFileSync(config, `root = true\n[*.sql]\n${editorconfig}`);
      const s = new Session();
      await s.initialize({}, init);
      await s.open(fileUri, text);
      const { text: result } = await s.formatted(fileUri, options);
      assert.equal(result, sqlindent(text, args, file), JSON.stringify([editorconfig, init, options]));
      await s.close();
    }
    fs.rmSync(dir, { recursive: true });
  });

  test('settings pulled with workspace/configuration and pushed on a change', async () => {
    const s = new Session();
    let answer = { indent: 2 };
    s.connection.onRequest(lsp.ConfigurationRequest.type, (params) => {
      assert.equal(params.items[0].section, 'sqlindent');
      return [answer];
    });
    await s.initialize({ workspace: { configuration: true } });
    const text = TEXTS.example;
    await s.open(uri, text);
    const options = { tabSize: 8, insertSpaces: true };
    // The answer may come in after the first request: wait until it is used.
    let result;
    for (let i = 0; i < 100; ++i) {
      result = applyEdits(text, await s.format(uri, options));
      if (result === sqlindent(text, ['--indent', '2'])) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(result, sqlindent(text, ['--indent', '2']));
    await s.connection.sendNotification(lsp.DidChangeConfigurationNotification.type,
      { settings: { sqlindent: { indent: 3, useTabs: true } } });
    assert.equal(applyEdits(text, await s.format(uri, options)),
      sqlindent(text, ['--indent', '3', '--use-tabs']));
    // A change without the section makes the server ask again.
    answer = { indent: 6 };
    await s.connection.sendNotification(lsp.DidChangeConfigurationNotification.type, { settings: null });
    for (let i = 0; i < 100; ++i) {
      result = applyEdits(text, await s.format(uri, options));
      if (result === sqlindent(text, ['--indent', '6'])) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(result, sqlindent(text, ['--indent', '6']));
    // Nothing set, pulled ([null], as Neovim and eglot answer) or pushed
    // (null), is the defaults again: the request's options.
    answer = null;
    await s.connection.sendNotification(lsp.DidChangeConfigurationNotification.type, { settings: null });
    for (let i = 0; i < 100; ++i) {
      result = applyEdits(text, await s.format(uri, options));
      if (result === sqlindent(text, ['--indent', '8'])) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(result, sqlindent(text, ['--indent', '8']), 'pulled [null]');
    for (const pushed of [{ indent: 3 }, null, { indent: 3 }, {}]) {
      await s.connection.sendNotification(lsp.DidChangeConfigurationNotification.type,
        { settings: { sqlindent: pushed } });
      assert.equal(applyEdits(text, await s.format(uri, options)),
        sqlindent(text, ['--indent', pushed?.indent ? '3' : '8']), JSON.stringify(pushed));
    }
    await s.close();
  });

  test('an .editorconfig that sqlindent refuses refuses every formatting request, as sqlindent does', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-lsp-'));
    const file = path.join(dir, 'a.sql');
    const fileUri = 'file://' + file;
    const text = 'begin\nx;\nend\n';
    fs.writeFileSync(file, text);
    const s = new Session();
    await s.initialize();
    await s.open(fileUri, text);
    for (const [setting, problem] of [['indent_size = 5000', /indent_size = 5000 is more than 1000 columns/],
      ['tab_width = 99999', /tab_width = 99999 is more than 1000 columns/]]) {
      fs.writeFileSync(path.join(dir, '.editorconfig'), `root = true\n[*.sql]\n${setting}\n`);
      const refused = spawnSync(SQLINDENT, [file], { encoding: 'utf8' });
      assert.equal(refused.status, 2, setting);
      assert.match(refused.stderr, problem);
      const requests = [
        () => s.format(fileUri),
        () => s.connection.sendRequest(lsp.DocumentRangeFormattingRequest.type, { textDocument: { uri: fileUri },
          range: { start: { line: 1, character: 0 }, end: { line: 1, character: 2 } }, options: { tabSize: 4, insertSpaces: true } }),
        () => s.onType(fileUri, { line: 2, character: 0 }, '\n'),
      ];
      for (const request of requests) {
        const error = await errorCode(request(), true);
        assert.equal(error.code, lsp.LSPErrorCodes.RequestFailed, setting);
        assert.match(error.message, problem);
        assert.ok(refused.stderr.includes(error.message), `${error.message} / ${refused.stderr}`);
      }
    }
    // Mended, it is used.
    fs.writeFileSync(path.join(dir, '.editorconfig'), 'root = true\n[*.sql]\nindent_size = 3\n');
    assert.equal(applyEdits(text, await s.format(fileUri)), 'begin\n   x;\nend\n');
    await s.close();
    fs.rmSync(dir, { recursive: true });
  });

  test('range formatting re-indents only the range\'s lines, as sqlindent --lines', async () => {
    const s = new Session();
    await s.initialize();
    const text = TEXTS.example;
    await s.open(uri, text);
    const lineCount = text.split('\n').length;
    const cases = [
      // [range, sqlindent's --lines]
      [{ start: { line: 10, character: 3 }, end: { line: 16, character: 2 } }, '11:17'],
      // A range that ends at the start of a line leaves that line out.
      [{ start: { line: 10, character: 0 }, end: { line: 16, character: 0 } }, '11:16'],
      [{ start: { line: 4, character: 0 }, end: { line: 4, character: 0 } }, '5:5'],
      [{ start: { line: 0, character: 0 }, end: { line: lineCount - 1, character: 0 } }, `1:${lineCount}`],
      // The end may lie past the last line: the range runs to the end.
      [{ start: { line: 40, character: 0 }, end: { line: lineCount + 5, character: 0 } }, `41:${lineCount}`],
    ];
    for (const [range, lines] of cases) {
      const edits = await s.formatRange(uri, range);
      assert.equal(applyEdits(text, edits), sqlindent(text, ['--lines', lines]), lines);
    }
    // With throughBlankLines the line judged by may lie above empty lines.
    const gap = 'begin\nif a then\n\n\nx;\nend if;\nend\n';
    await s.open('untitled:gap', gap);
    await s.connection.sendNotification(lsp.DidChangeConfigurationNotification.type,
      { settings: { sqlindent: { throughBlankLines: true } } });
    const edits = await s.formatRange('untitled:gap', { start: { line: 4, character: 0 }, end: { line: 4, character: 2 } });
    assert.equal(applyEdits(gap, edits), sqlindent(gap, ['--lines', '5:5', '--through-blank-lines']));
    assert.notEqual(applyEdits(gap, edits), gap);
    await s.close();
  });
};

// ---- on-type formatting ----------------------------------------------------------

groups.OnType = () => {
  // Types `source` into an empty document, a character at a time; after a
  // trigger the server's edits are applied as an editor applies them.
  // Types `source` at the end of the document `u` (opened with `start`), a
  // character at a time; after a trigger the server's edits are applied as
  // an editor applies them.  `enter` is the character sent for a line end.
  // Gives the text, and for each character typed the width of the line's
  // leading white space once the edits are applied.
  async function type(s, u, source, { start = '', enter = '\n' } = {}) {
    const triggers = s.result.capabilities.documentOnTypeFormattingProvider.moreTriggerCharacter;
    await s.open(u, start);
    const widths = [];
    for (const ch of source) {
      const text = s.texts[u];
      await s.change(u, text.length, text.length, ch);
      const sent = ch === '\n' ? enter : ch;
      if (sent === '\n' || triggers.includes(sent)) {
        const position = positionAt(s.texts[u], s.texts[u].length, s.encoding);
        await s.apply(u, await s.onType(u, position, sent));
      }
      const last = s.texts[u].slice(s.texts[u].lastIndexOf('\n') + 1);
      widths.push(last.length - last.trimStart().length);
    }
    return { text: s.texts[u], widths };
  }

  const procedure = 'create procedure p()\nbegin\ndeclare i int;\nwhile i < 3 loop\nif i = 1 then\n' +
    'set i = 2;\nelse\nset i = 3;\nend if;\ncase i\nwhen 1 then\nset j = 1;\nwhen 2 then\n' +
    'set j = 2;\nEND CASE;\nfor r as c cursor for select 1 do\ncall q(r);\nend for;\nend loop;\nend\n';

  test('a procedure typed flush left comes out as sqlindent indents it, Enter sent as LF or CR', async () => {
    for (const enter of ['\n', '\r']) {
      const s = new Session();
      await s.initialize();
      const { text } = await type(s, 'untitled:typed', procedure, { enter });
      assert.equal(text, sqlindent(procedure), JSON.stringify(enter));
      assert.equal(await s.close(), 0);
    }
  });

  test('a line moves out as it comes to close a block and back as typing goes on past the closing word', async () => {
    const s = new Session();
    await s.initialize({}, { rules: 'host' }); // the host rules' closing words
    // Inside an IF block: the body is at 8 columns, a closing line at 4.
    const start = 'BEGIN\n    IF a THEN\n        x := 1;\n        ';
    const cases = [
      // [typed, the moves: [what is typed when the line moves, its new width]]
      ['END_DATE := 1;', [['END', 4], ['END_', 8]]],
      ['ENDING;', [['END', 4], ['ENDI', 8]]],
      ['ELSE_FLAG := 0;', [['ELSE', 4], ['ELSE_', 8]]],
      // END, ELSE and ELSEIF as a line's first word close a block however
      // the line goes on; "ELSEI" keeps its place on its way to ELSEIF.
      ['ELSEIF b THEN', [['ELSE', 4]]],
      ['END IF;', [['END', 4]]],
      ['end;', [['end', 4]]],
      ['END$$', [['END', 4]]],
      ['end x', [['end', 4]]],
      // A letter beyond ASCII, or a no-break space, makes END a longer word.
      ['ENDÜBERSICHT := 1;', [['END', 4], ['ENDÜ', 8]]],
      ['END\u00a0IF;', [['END', 4], ['END\u00a0', 8]]],
      ['set x = 2;', []],
    ];
    for (const [typed, moves] of cases) {
      const u = `untitled:${typed}`;
      const { widths } = await type(s, u, typed, { start });
      const seen = [];
      widths.forEach((width, i) => {
        if (width !== (i === 0 ? 8 : widths[i - 1])) seen.push([typed.slice(0, i + 1), width]);
      });
      assert.deepEqual(seen, moves, typed);
      // Where the line ends up is where range formatting puts it.
      const line = start.split('\n').length - 1;
      assert.deepEqual(await s.formatRange(u, { start: { line, character: 0 }, end: { line, character: 99 } }), [], typed);
    }
    // After ELSEIF ... THEN, Enter starts its own body.
    const { text } = await type(s, 'untitled:elseif', 'ELSEIF b THEN\ny := 2;', { start });
    assert.equal(text.split('\n').pop(), '        y := 2;');
    await s.close();
  });

  test('sql rules: a line moves as a keystroke changes what it is, to the column of its block', async () => {
    const s = new Session();
    await s.initialize();
    // Inside an IF two columns in: its body at 6, its END IF and ELSE at 2.
    const start = 'BEGIN\n  IF a THEN\n      x := 1;\n      ';
    const cases = [
      // [typed, the moves: [what is typed when the line moves, its new width]]
      // END alone closes the BEGIN block; END IF the IF.
      ['END IF;', [['END', 0], ['END IF', 2]]],
      ['ELSE', [['ELSE', 2]]],
      ['ELSEIF b THEN', [['ELSE', 2]]], // "ELSEI" keeps its place
      ['ELSIF b THEN', [['ELSIF', 2]]],
      ['END_DATE := 1;', [['END', 0], ['END_', 6]]],
      ['-- a note', []],
      ['set x = 2;', []],
    ];
    for (const [typed, moves] of cases) {
      const u = `untitled:sql-${typed}`;
      const { widths } = await type(s, u, typed, { start });
      const seen = [];
      widths.forEach((width, i) => {
        if (width !== (i === 0 ? 6 : widths[i - 1])) seen.push([typed.slice(0, i + 1), width]);
      });
      assert.deepEqual(seen, moves, typed);
      const line = start.split('\n').length - 1;
      assert.deepEqual(await s.formatRange(u, { start: { line, character: 0 }, end: { line, character: 99 } }), [], typed);
    }
    await s.close();
  });

  test('a character re-indents the line when it closes a block now or did before that character', async () => {
    const s = new Session();
    await s.initialize({}, { rules: 'host' }); // the host rules' closing words
    const above = 'begin\n    x;\n';
    const cases = [
      // [the line as typed, the character just typed, whether it moves]
      ['        end', 'd', true],
      ['        endd', 'd', true],     // "end" closed: back to the body
      // The line closed before the key and still does by its first word:
      // it moved when the word was complete.
      ['        end;', ';', false],
      ['        end if;', ';', false],
      ['        else ', ' ', false],
      ['        end$', '$', false],
      ['            when 2 then', 'n', true],
      ['  END IF', 'F', true],
      ['      ELSE', 'E', true],
      ['        en', 'n', false],
      ['        elseif a then', 'n', false],
      ['        end x', 'x', false],     // nor did "end " before it
      ['        set x = 1;', ';', false],
      ['end', 'd', false],             // closes, and is where it belongs
    ];
    for (const [line, ch, moves] of cases) {
      await s.open(uri, above + line);
      const edits = await s.onType(uri, { line: 2, character: line.length }, ch);
      const ranged = await s.formatRange(uri, { start: { line: 2, character: 0 }, end: { line: 2, character: line.length } });
      // A line that moves goes where range formatting puts it.
      assert.deepEqual(edits, moves ? ranged : [], line);
      if (moves) assert.equal(edits.length, 1, line);
    }
    // The character typed may stand anywhere in the line: "END IF", moved
    // out, becomes "ENDX IF" by an X typed after END, and moves back.
    await s.open(uri, above + 'ENDX IF');
    assert.deepEqual(await s.onType(uri, { line: 2, character: 4 }, 'X'), [
      { range: { start: { line: 2, character: 0 }, end: { line: 2, character: 0 } }, newText: '    ' }]);
    await s.close();
  });

  test('Enter indents the new line against the line above, also in the middle of a line', async () => {
    const s = new Session();
    await s.initialize({}, { rules: 'host' }); // the host rules' closing words
    const cases = [
      // [text, position of the new line, FormattingOptions, the new line's white space]
      ['  begin\n', { line: 1, character: 0 }, { tabSize: 4, insertSpaces: true }, '    '],
      ['\tif a then\n\tx;', { line: 1, character: 0 }, { tabSize: 4, insertSpaces: false }, '\t\t'],
      ['begin\nx;\nend', { line: 1, character: 0 }, { tabSize: 2, insertSpaces: true }, '  '],
      ['    x;\n  end', { line: 1, character: 0 }, { tabSize: 4, insertSpaces: true }, ''],
      ['\n   x', { line: 1, character: 0 }, { tabSize: 4, insertSpaces: true }, null],  // after an empty line: left alone
    ];
    for (const [text, position, options, white] of cases) {
      await s.open(uri, text);
      const edits = await s.onType(uri, position, '\n', options);
      const line = applyEdits(text, edits).split('\n')[position.line];
      const expected = white === null ? text.split('\n')[position.line]
        : white + text.split('\n')[position.line].replace(/^[ \t]*/, '');
      assert.equal(line, expected, JSON.stringify(text));
    }
    await s.close();
  });
};

// ---- positions in every encoding ------------------------------------------------

groups.Encodings = () => {
  for (const encoding of ['utf-16', 'utf-8', 'utf-32']) {
    test(`incremental changes after non-ASCII text, ${encoding}, LF and CRLF`, async () => {
      for (const eol of ['\n', '\r\n']) {
        const s = new Session();
        await s.initialize({ general: { positionEncodings: [encoding] } });
        assert.equal(s.encoding, encoding);
        const text = ['begin', "set s = 'é中😀';", "if s = '😀😀' then", 'x;', 'end if;', 'end'].join(eol);
        await s.open(uri, text);
        // Each change lands after non-ASCII characters; where the server put
        // it shows in the lines it re-indents.
        let t = s.texts[uri];
        await s.change(uri, t.indexOf("😀';") + 4, t.indexOf("😀';") + 4, `${eol}begin -- ü`);
        t = s.texts[uri];
        await s.change(uri, t.indexOf("😀😀' then") + 2, t.indexOf("😀😀' then") + 4, 'ab');
        t = s.texts[uri];
        await s.change(uri, t.indexOf('x;'), t.indexOf('x;'), `end;${eol}`);
        t = s.texts[uri];
        // A range over a line end, from within non-ASCII text.
        await s.change(uri, t.indexOf('-- ü') + 3, t.indexOf('-- ü') + 4 + eol.length, `ö${eol}  `);
        const before = s.texts[uri];
        const { text: result, edits } = await s.formatted(uri);
        assert.ok(edits.length > 3);
        // The edits applied to the client's text give what sqlindent makes of it.
        assert.equal(result, sqlindent(before), `${encoding} ${JSON.stringify(eol)}`);
        await s.close();
      }
    });
  }

  test('on-type positions count non-ASCII text in the chosen encoding', async () => {
    for (const encoding of ['utf-16', 'utf-8', 'utf-32']) {
      const s = new Session();
      await s.initialize({ general: { positionEncodings: [encoding] } });
      const text = "  if a = '😀é' then\n   x = 'é😀'; end";
      await s.open(uri, text);
      const lines = text.split('\n');
      const edits = await s.onType(uri, { line: 1, character: units(lines[1], encoding) }, 'd');
      assert.deepEqual(edits, [], 'not a closing line');
      const enter = await s.onType(uri, { line: 1, character: 0 }, '\n');
      // A step in from its IF.
      assert.equal(applyEdits(text, enter, encoding).split('\n')[1], "      x = 'é😀'; end");
      await s.close();
    }
  });
};

// ---- bad input ------------------------------------------------------------------

groups.BadInput = () => {
  test('framing faults get an error and the next message is still served', () => {
    const good = formatting(2);
    const open = opening('begin\nx;\nend\n');
    const cases = [
      ['malformed JSON', [framed('{"jsonrpc": "2.0", "id": 3, "method": ')], lsp.ErrorCodes.ParseError],
      ['no Content-Length', [Buffer.from('Content-Type: x\r\n\r\n{"jsonrpc":"2.0","id":3,"method":"shutdown"}')], lsp.ErrorCodes.ParseError],
      ['a length that is no number', [Buffer.from('Content-Length: 1x\r\n\r\n{}')], lsp.ErrorCodes.ParseError],
      ['a length too short', [Buffer.from('Content-Length: 5\r\n\r\n{"jsonrpc":"2.0","id":3,"method":"shutdown"}')], lsp.ErrorCodes.ParseError],
      ['a huge message', [Buffer.from(`Content-Length: ${80 << 20}\r\n\r\n`), Buffer.alloc(80 << 20, 32)], lsp.ErrorCodes.InvalidRequest],
      ['not an object', [framed('[1, 2]')], lsp.ErrorCodes.InvalidRequest],
      ['no jsonrpc', [framed({ id: 3, method: 'shutdown' })], lsp.ErrorCodes.InvalidRequest],
      ['a method that is no string', [framed({ jsonrpc: '2.0', id: 3, method: 7 })], lsp.ErrorCodes.InvalidRequest],
      ['an unknown method', [framed({ jsonrpc: '2.0', id: 3, method: 'textDocument/hover', params: {} })], lsp.ErrorCodes.MethodNotFound],
      // The parser's edges: the whole body is one value, in UTF-8, of any
      // depth; of two members of one name the last counts.
      ['bytes after the value', [framed('{"jsonrpc":"2.0","id":3,"method":"shutdown"} x')], lsp.ErrorCodes.ParseError],
      ['a NUL byte after the value', [framed('{"jsonrpc":"2.0","id":3,"method":"shutdown"}\0')], lsp.ErrorCodes.ParseError],
      ['a string that is not UTF-8', [framed(Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":3,"method":"a'), Buffer.from([0xff]), Buffer.from('"}')]))], lsp.ErrorCodes.ParseError],
      ['nesting a million deep', [framed('['.repeat(1000000) + ']'.repeat(1000000))], lsp.ErrorCodes.InvalidRequest],
      ['a member named twice', [framed('{"jsonrpc":"2.0","id":3,"method":"shutdown","method":"textDocument/hover"}')], lsp.ErrorCodes.MethodNotFound],
    ];
    for (const [name, bytes, code] of cases) {
      const r = rawRun([framed(initialize), framed(open), ...bytes, framed(good), framed(shutdown), framed(exit)]);
      const errors = r.messages.filter((m) => m.error);
      // A length too short leaves the rest of the body, which is skipped up
      // to the next header with a second error.
      assert.equal(errors.length, name === 'a length too short' ? 2 : 1, `${name}: ${JSON.stringify(errors)}`);
      assert.equal(errors[0].error.code, code, name);
      const answer = r.messages.find((m) => m.id === 2);
      assert.ok(answer && Array.isArray(answer.result), `${name}: the next request is answered`);
      assert.equal(r.status, 0, name);
      assert.match(r.stderr, /sqlindent-lsp: /, `${name}: logged to standard error`);
    }
  });

  test('a message cut short by the end of input: status 1, nothing answered for it', () => {
    const r = rawRun([framed(initialize), Buffer.from('Content-Length: 100\r\n\r\n{"jsonrpc"')]);
    assert.equal(r.status, 1);
    assert.equal(r.messages.length, 1);
    assert.match(r.stderr, /ended inside a message/);
  });

  test('wrong parameters, unknown documents and positions past the end', async () => {
    const s = new Session();
    await s.initialize();
    await s.open(uri, 'begin\nx;\nend\n');
    const c = s.connection;
    const cases = [
      ['textDocument/formatting', { textDocument: { uri: 7 }, options: {} }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/formatting', { options: {} }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/formatting', { textDocument: { uri: 'file:///never/opened.sql' }, options: {} }, lsp.LSPErrorCodes.RequestFailed],
      ['textDocument/rangeFormatting', { textDocument: { uri }, range: { start: { line: 9, character: 0 }, end: { line: 9, character: 0 } } }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/rangeFormatting', { textDocument: { uri }, range: { start: { line: 2, character: 0 }, end: { line: 1, character: 0 } } }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/rangeFormatting', { textDocument: { uri }, range: { start: { line: -1, character: 0 }, end: { line: 1, character: 0 } } }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/onTypeFormatting', { textDocument: { uri }, position: { line: 4, character: 0 }, ch: '\n' }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/onTypeFormatting', { textDocument: { uri }, position: { line: 1, character: 'a' }, ch: '\n' }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/onTypeFormatting', { textDocument: { uri }, position: { line: 1, character: 0 }, ch: 5 }, lsp.ErrorCodes.InvalidParams],
      ['textDocument/definition', { textDocument: { uri }, position: { line: 0, character: 0 } }, lsp.ErrorCodes.MethodNotFound],
    ];
    for (const [method, params, code] of cases) {
      assert.equal(await errorCode(c.sendRequest(method, params)), code, `${method} ${JSON.stringify(params)}`);
    }
    // A character past the line's end means the line's end.
    assert.deepEqual(await s.onType(uri, { line: 1, character: 99 }, '\n'), [
      { range: { start: { line: 1, character: 0 }, end: { line: 1, character: 0 } }, newText: '    ' }]);
    assert.equal(await s.close(), 0);
  });

  test('a change that does not apply: that document fails until replaced, the others are served', async () => {
    const s = new Session();
    await s.initialize();
    const other = 'untitled:other';
    await s.open(uri, 'begin\nx;\nend\n');
    await s.open(other, 'begin\nx;\nend\n');
    const badChanges = [
      { range: { start: { line: 7, character: 0 }, end: { line: 7, character: 0 } }, text: 'y' },
      { range: { start: { line: 1, character: 0 }, end: { line: 0, character: 0 } }, text: 'y' },
      { range: 'everything', text: 'y' },
      { range: { start: { line: 0, character: 0 }, end: { line: 0, character: 0 } } },
    ];
    for (const change of badChanges) {
      await s.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
        { textDocument: { uri, version: ++s.version }, contentChanges: [change] });
      assert.equal(await errorCode(s.format(uri)), lsp.LSPErrorCodes.RequestFailed, JSON.stringify(change));
      assert.equal(applyEdits(s.texts[other], await s.format(other)), 'begin\n    x;\nend\n');
      // A change of the whole text brings it back in step.
      await s.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
        { textDocument: { uri, version: ++s.version }, contentChanges: [{ text: 'begin\nx;\nend\n' }] });
      assert.equal((await s.format(uri)).length, 1);
    }
    assert.ok(s.logs.some((l) => l.type === lsp.MessageType.Error && /does not apply/.test(l.message)));
    // A change to a document that is not open is ignored; closing forgets.
    await s.connection.sendNotification(lsp.DidChangeTextDocumentNotification.type,
      { textDocument: { uri: 'untitled:nothing', version: 1 }, contentChanges: [{ text: 'x' }] });
    await s.connection.sendNotification(lsp.DidCloseTextDocumentNotification.type, { textDocument: { uri } });
    assert.equal(await errorCode(s.format(uri)), lsp.LSPErrorCodes.RequestFailed);
    assert.equal(await s.close(), 0);
  });
};

if (!groups[group]) {
  console.error(`usage: node protocol_test.js {${Object.keys(groups).join('|')}}`);
  process.exit(2);
}
groups[group]();
