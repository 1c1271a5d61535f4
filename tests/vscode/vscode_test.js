'use strict';
// The VS Code extension in a real VS Code: each group installs a package
// (.vsix) into a fresh code-server with --install-extension, opens files in
// Debian's Chromium and works them with the keys a user presses.  The
// expected bytes come from sqlindent run on the same files.
//
//   node --test --test-concurrency=1 vscode_test.js
// Environment: SQLINDT1_VSIX (the linux-x64 package), SQLINDT1_VSIX_UNIVERSAL
// (the universal one), SQLINDENT and SQLINDENT_LSP (the binaries).

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { VSCode, until, wait } = require('./harness');

const VSIX = process.env.SQLINDT1_VSIX;
const VSIX_UNIVERSAL = process.env.SQLINDT1_VSIX_UNIVERSAL;
const SQLINDENT = process.env.SQLINDENT;
const SERVER = process.env.SQLINDENT_LSP;
const FIXTURES = path.join(__dirname, 'fixtures');
const SHARED_FIXTURES = path.join(__dirname, '..', 'fixtures');
const MANIFEST = require('../../editors/vscode/package.json');

function fixture(name) {
  const folder = fs.existsSync(path.join(FIXTURES, name)) ? FIXTURES : SHARED_FIXTURES;
  return fs.readFileSync(path.join(folder, name), 'utf8');
}

function sqlindent(file, args = []) {
  return execFileSync(SQLINDENT, [...args, file], { encoding: 'utf8' });
}

// The lines of a text as the editor shows them.
function shown(text) {
  const lines = text.split(/\r?\n/);
  return text.endsWith('\n') ? lines.slice(0, -1).concat(['']) : lines;
}

// Writes `text` as `name` in the workspace and opens it.  The workspace's
// .editorconfig only stops the search for one above it.
async function openText(vs, name, text) {
  const file = path.join(vs.workspace, name);
  if (!fs.existsSync(path.join(vs.workspace, '.editorconfig'))) {
    fs.writeFileSync(path.join(vs.workspace, '.editorconfig'), 'root = true\n');
  }
  fs.writeFileSync(file, text);
  await vs.open(name);
  return file;
}

// Presses `keys` (a formatting command) and waits for its edits to reach
// the active editor, which they leave modified; a timeout is left to the
// check of the file saved next.  In the first seconds of a new window, while
// VS Code still registers settings of its own, it may drop a formatting
// command (seen from the Command Palette as from the keys: the request never
// reaches the language client): when nothing at all has changed, the user's
// keys are pressed again, at most three times.
async function formatWith(vs, keys, timeout = 30000) {
  for (let attempt = 0; attempt < 3; ++attempt) {
    for (const key of keys) {
      await vs.page.keyboard.press(key);
    }
    try {
      await vs.page.locator('.tab.active.dirty').waitFor({ timeout: timeout / 3 });
      return;
    } catch {
      // nothing changed: again
    }
  }
}

// Saves the active editor and waits for `file` to hold `expected`; fails
// with what it holds.
async function saveAndExpect(vs, file, expected, timeout) {
  await vs.page.keyboard.press('Control+S');
  try {
    await until(`${path.basename(file)} saved as expected`, () => fs.readFileSync(file, 'utf8') === expected, timeout);
  } catch {
    assert.equal(fs.readFileSync(file, 'utf8'), expected, `${path.basename(file)} as saved`);
  }
}

// Format Document (Ctrl+Shift+I) of a file holding `text`: the file saved
// is what sqlindent prints for it, with `args`.
async function formatDocument(vs, name, text, args = [], timeout = undefined) {
  const file = await openText(vs, name, text);
  const expected = sqlindent(file, args);
  assert.notEqual(expected, text, `${name}: sqlindent changes nothing, the check proves nothing`);
  await formatWith(vs, ['Control+Shift+I'], timeout);
  await saveAndExpect(vs, file, expected, timeout);
}

// Selects lines first..last (1-based) with the keyboard, from the start of
// the first to the start of the line after the last, as a user does.
async function selectLines(vs, first, last) {
  const keyboard = vs.page.keyboard;
  await keyboard.press('Control+Home');
  for (let i = 1; i < first; ++i) {
    await keyboard.press('ArrowDown');
  }
  for (let i = first; i <= last; ++i) {
    await keyboard.press('Shift+ArrowDown');
  }
}

function serverProcesses(executable) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === executable) {
        found.push(Number(pid));
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// A file outside the workspace for sqlindent to read, under an
// .editorconfig that only stops the search for one above it.
function scratchFile(vs, name) {
  const folder = path.join(vs.root, 'scratch');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, '.editorconfig'), 'root = true\n');
  return path.join(folder, name);
}

// The keys of the Neovim plugin's typing test: its lines without their
// indentation, one after another.
function procedureKeys() {
  return shown(fixture('procedure.sql')).filter((line, i, all) => i < all.length - 1 || line !== '')
    .map((line) => line.trim());
}

// Types `typed` (lines, Enter between them) into a new file `name`.  After
// every key the line must stand where sqlindent puts it as typed so far (so
// Enter indents the new line, and "end if" moves out as it is typed), with
// the cursor just after the typed text; the file saved is sqlindent's
// output.  Each key waits for its line at most `keyTimeout` ms.
async function typeAndCheck(vs, name, typed, keyTimeout = 10000) {
  const file = await openText(vs, name, '');
  const scratch = scratchFile(vs, name);
  // The width sqlindent gives a line after the lines above it.
  const width = (above, line) => {
    fs.writeFileSync(scratch, [...above, line].join('\n') + '\n');
    const out = sqlindent(scratch, ['--lines', `${above.length + 1}:${above.length + 1}`]).split('\n')[above.length];
    return out.length - out.trimStart().length;
  };
  const done = [];
  const trace = [];
  for (let k = 0; k < typed.length; ++k) {
    if (k > 0) {
      await vs.page.keyboard.press('Enter');
    }
    for (let p = 0; p <= typed[k].length; ++p) {
      if (p > 0) {
        await vs.page.keyboard.type(typed[k][p - 1]);
      }
      const prefix = typed[k].slice(0, p);
      let state;
      try {
        await until(`line ${k + 1} after "${prefix}"`, async () => {
          const current = (await vs.lines())[k];
          const cursor = await vs.cursor();
          // What follows the typed text (a closing bracket VS Code added)
          // is part of the line sqlindent judges.  A new line, still
          // empty, stands where any plain line would.
          const text = (current ?? '').trimStart();
          // A line that ends in its first word ELSEI keeps its place, on its
          // way to ELSEIF.
          const previous = trace[trace.length - 1] ?? '';
          const at = p > 0 && /^elsei$/i.test(prefix.trim())
            ? previous.length - previous.trimStart().length
            : width(done, text || 'x');
          state = { line: current, cursor, wanted: ' '.repeat(at) + prefix, column: at + p + 1 };
          return current !== undefined && current.startsWith(state.wanted) && text.startsWith(prefix) &&
            cursor && cursor.line === k + 1 && cursor.column === state.column;
        }, keyTimeout);
      } catch {
        assert.fail(`typing line ${k + 1} "${typed[k]}", after "${prefix}": ${JSON.stringify(state)}\n` +
          `before: ${JSON.stringify(trace.slice(-5))}`);
      }
      trace.push(state.line);
    }
    done.push((await vs.lines())[k]);
  }
  fs.writeFileSync(scratch, typed.join('\n'));
  await saveAndExpect(vs, file, sqlindent(scratch));
}

function bundledServer(vs) {
  return path.join(vs.extensions, `${MANIFEST.publisher}.${MANIFEST.name}-${MANIFEST.version}`, 'server', 'sqlindent-lsp');
}

// Writes the user's settings with `settings` and an editor step for SQL
// files of `step`, and waits for VS Code to show that step: the settings
// file has been read again.
async function changeSettings(vs, settings, step) {
  vs.writeSettings({ ...settings, '[sql]': { 'editor.tabSize': step } });
  await until(`the editor step ${step}`, async () =>
    (await vs.statusItem('status.editor.indentation').textContent()) === `Spaces: ${step}`);
}

// The notification whose message holds `text`: { message, button(name) }.
async function notification(vs, text) {
  const toast = vs.page.locator('.notification-toast', {
    has: vs.page.locator('.notification-list-item-message', { hasText: text }),
  }).first();
  const message = toast.locator('.notification-list-item-message');
  await message.waitFor();
  return { text: await message.textContent(), button: (name) => toast.getByRole('button', { name }) };
}

// Sets `key` to `value` (empty: not set) in the Settings editor's User tab,
// typing it as a user does, and goes back to the editor of `file`.
async function setInSettingsEditor(vs, key, value, file) {
  const page = vs.page;
  await page.keyboard.press('Control+Comma');
  const search = page.locator('.settings-editor .search-container textarea, .settings-editor .search-container input').first();
  await search.waitFor();
  await page.keyboard.type(key);
  const input = page.locator(`.settings-editor .setting-item-contents[data-key="${key}"] input`);
  await input.click();
  await page.keyboard.press('Control+A');
  if (value) {
    await page.keyboard.type(value);
  } else {
    await page.keyboard.press('Delete');
  }
  const item = page.locator(`.settings-editor .setting-item-contents[data-key="${key}"]`);
  await until(`${key} ${value ? 'set' : 'unset'} in the Settings editor`, async () =>
    (await item.getAttribute('class')).includes('is-configured') === Boolean(value));
  await page.locator('.tab.active .codicon-close').click();
  await page.locator(`.tab.active[data-resource-name="${file}"]`).waitFor();
}

// A VS Code for the tests of a group: started before them with `options`
// (handed to `take`), stopped after them.  Returns the group's `test`, which
// keeps what VS Code showed and logged when a test fails.
function startFor(options, take) {
  let vs;
  before(async () => {
    vs = await VSCode.start(options);
    take(vs);
  });
  after(async () => {
    await vs?.stop();
  });
  return (name, fn) => test(name, async (t) => {
    try {
      await fn(t);
    } catch (error) {
      await vs?.keep(name).catch(() => {});
      throw error;
    }
  });
}

describe('the linux-x64 package', () => {
  let vs;
  const it = startFor({ vsix: VSIX }, (started) => {
    vs = started;
  });

  it('it carries its server, which starts with no setting and nothing on PATH', async () => {
    await openText(vs, 'first.sql', 'begin\nend\n');
    await vs.ready();
    const server = bundledServer(vs);
    assert.equal(await vs.extensionStatus(), `sqlindent: sqlindent-lsp ${MANIFEST.version} is running (${server})`);
    assert.equal(serverProcesses(server).length, 1, 'one server process runs the packaged binary');
  });

  it('Format Document gives sqlindent\'s bytes; VS Code\'s guess of the step is not used', async () => {
    for (const name of ['guessed.sql', 'messy.sql', 'blank_lines.sql', 'tabs.sql']) {
      await formatDocument(vs, name, fixture(name));
    }
    // What VS Code would have guessed for guessed.sql is 6 (the run without
    // the extension shows it); here the editor's own step stands.
    await vs.open('guessed.sql');
    assert.equal(await vs.statusItem('status.editor.indentation').textContent(), 'Spaces: 4');
  });

  it('Format Selection gives sqlindent --lines', async () => {
    for (const [name, first, last] of [['messy.sql', 5, 12], ['guessed.sql', 3, 3], ['messy.sql', 20, 30]]) {
      const file = await openText(vs, `selection-${first}-${last}-${name}`, fixture(name));
      const expected = sqlindent(file, ['--lines', `${first}:${last}`]);
      assert.notEqual(expected, fixture(name));
      await vs.ready();
      await selectLines(vs, first, last);
      await formatWith(vs, ['Control+K', 'Control+F']);
      await saveAndExpect(vs, file, expected);
    }
  });

  it('CRLF files and non-ASCII text before the indentation', async () => {
    await formatDocument(vs, 'crlf.sql', fixture('messy.sql').replace(/\n/g, '\r\n'));
    await formatDocument(vs, 'unicode.sql', fixture('unicode.sql'));
    await formatDocument(vs, 'unicode-crlf.sql', fixture('unicode.sql').replace(/\n/g, '\r\n'));
    // A selection inside the non-ASCII lines: from the start of line 5 to
    // the start of line 9.
    const file = await openText(vs, 'unicode-selection.sql', fixture('unicode.sql').replace(/\n/g, '\r\n'));
    const expected = sqlindent(file, ['--lines', '5:8']);
    await selectLines(vs, 5, 8);
    await formatWith(vs, ['Control+K', 'Control+F']);
    await saveAndExpect(vs, file, expected);
  });

  // The keys of the Neovim plugin's typing test, one line after another.
  it('typing: every key leaves the line where sqlindent puts it; the buffer is sqlindent\'s', async () => {
    await typeAndCheck(vs, 'typed.sql', procedureKeys());
    // The closing words the host rules know beside the library's, and an
    // identifier that only begins with one, under the default rules.
    await typeAndCheck(vs, 'closing.sql', ['begin', 'if a then', 'x := 0;', 'END_DATE := 1;',
      'ELSEIF b THEN', 'y := 1;', 'END IF;', 'begin', 'z := 2;', 'END;', 'END$$']);
  });

  it('the server killed: the message names it; Restart Server on it, and the command, start it again', async () => {
    await openText(vs, 'killed.sql', 'begin\nend\n');
    await vs.ready();
    const [first] = serverProcesses(bundledServer(vs));
    process.kill(first, 'SIGKILL');
    const message = await notification(vs, 'stopped');
    assert.match(message.text,
      new RegExp(`sqlindent: the language server ${bundledServer(vs)} stopped: it was killed by SIGKILL`));
    await until('the status to say the server is not running', async () => /not running/.test(await vs.extensionStatus()));
    await message.button('Restart Server').click();
    await vs.ready();
    const [second] = serverProcesses(bundledServer(vs));
    assert.notEqual(second, first);
    await formatDocument(vs, 'restarted.sql', fixture('messy.sql'));

    await vs.command('sqlindent: Restart Server');
    await until('a new server', () => {
      const now = serverProcesses(bundledServer(vs));
      return now.length === 1 && now[0] !== second;
    });
    await vs.ready();
    await formatDocument(vs, 'restarted-again.sql', fixture('messy.sql'));

    // The log tells the story, in the output channel the command shows.
    await vs.command('sqlindent: Show Server Log');
    const log = vs.page.locator('.part.panel .monaco-editor .view-lines');
    const starting = `[sqlindent] starting ${bundledServer(vs)} (from this extension)`;
    await until('the log', async () => {
      const text = (await log.count()) ? (await log.first().textContent()).replace(/\u00a0/g, ' ') : '';
      return text.split(starting).length === 4 && text.includes('stopped: it was killed by SIGKILL');
    });
  });
  it('told once: a refusal of the server (an .editorconfig sqlindent refuses), and each setting ignored', async () => {
    const editorconfig = path.join(vs.workspace, '.editorconfig');
    fs.writeFileSync(editorconfig, 'root = true\n[refused.sql]\nindent_size = 5000\n');
    const text = fixture('messy.sql');
    const file = await openText(vs, 'refused.sql', text);
    await vs.ready();
    const refused = spawnSync(SQLINDENT, [file], { encoding: 'utf8' });
    assert.equal(refused.status, 2);
    for (let i = 0; i < 3; ++i) {
      await vs.page.keyboard.press('Control+Shift+I');
      await wait(300);
    }
    const message = await notification(vs, 'indent_size = 5000');
    assert.equal(message.text, 'sqlindent: .editorconfig: indent_size = 5000 is more than 1000 columns');
    assert.ok(refused.stderr.includes(message.text.replace(/^sqlindent: /, '')), refused.stderr);
    await wait(1000);
    assert.equal((await vs.notifications()).filter((t) => t.includes('indent_size')).length, 1);
    assert.equal(await vs.page.locator('.tab.active.dirty').count(), 0, 'nothing formatted with other settings');
    fs.writeFileSync(editorconfig, 'root = true\n');
    // Values of sqlindent.indent that cannot be used: each said once, and
    // the step is the editor's, as with the setting unset.
    const values = [0, -4, 1.5, '4', 100000];
    for (const [i, value] of values.entries()) {
      // (VS Code shows three toasts at most)
      await vs.command('Notifications: Clear All Notifications');
      await changeSettings(vs, { 'sqlindent.indent': value }, 2 + (i % 2));
      const ignored = await notification(vs, `sqlindent.indent is ignored: ${JSON.stringify(value)}`);
      assert.equal(ignored.text,
        `sqlindent: the setting sqlindent.indent is ignored: ${JSON.stringify(value)} is not a whole number from 1 to 1000`);
    }
    // Once: a server started again is given the same settings, and nothing
    // new is said.
    const [before] = serverProcesses(bundledServer(vs));
    await vs.command('sqlindent: Restart Server');
    await until('a new server', () => {
      const now = serverProcesses(bundledServer(vs));
      return now.length === 1 && now[0] !== before;
    });
    await vs.ready();
    await wait(1000);
    assert.equal((await vs.notifications()).filter((t) => t.includes('is ignored: 100000')).length, 1);
    await formatDocument(vs, 'ignored.sql', fixture('guessed.sql'), ['--indent', '2']);
    await changeSettings(vs, {}, 4);
  });

  // Last: it leaves settings behind.
  it('settings: sqlindent.* over .editorconfig over the editor\'s own; a change applies at once', async () => {
    const text = fixture('guessed.sql');
    const [pid] = serverProcesses(bundledServer(vs));
    // Nothing else set: the editor's step for SQL files.
    await changeSettings(vs, {}, 2);
    await formatDocument(vs, 'editor-step.sql', text, ['--indent', '2']);
    // The file's .editorconfig over the editor's step.
    fs.writeFileSync(path.join(vs.workspace, '.editorconfig'), 'root = true\n[*.sql]\nindent_size = 3\n');
    await formatDocument(vs, 'editorconfig.sql', text);
    assert.match(fs.readFileSync(path.join(vs.workspace, 'editorconfig.sql'), 'utf8'), /^   declare/m);
    // The extension's settings over both, as they are changed.
    await changeSettings(vs, { 'sqlindent.indent': 5, 'sqlindent.useTabs': true, 'sqlindent.tabWidth': 10 }, 3);
    await formatDocument(vs, 'settings.sql', text, ['--indent', '5', '--use-tabs', '--tab-width', '10']);
    await changeSettings(vs, { 'sqlindent.throughBlankLines': true }, 4);
    await formatDocument(vs, 'through.sql', fixture('blank_lines.sql'), ['--through-blank-lines']);
    // Unset again: the .editorconfig decides.
    await changeSettings(vs, {}, 2);
    await formatDocument(vs, 'unset.sql', text);
    // Set in the Settings editor, and unset there.
    await setInSettingsEditor(vs, 'sqlindent.indent', '6', 'unset.sql');
    await formatDocument(vs, 'settings-editor.sql', text, ['--indent', '6']);
    await setInSettingsEditor(vs, 'sqlindent.indent', '', 'settings-editor.sql');
    await formatDocument(vs, 'settings-editor-unset.sql', text);
    fs.writeFileSync(path.join(vs.workspace, '.editorconfig'), 'root = true\n');
    await changeSettings(vs, {}, 4);
    assert.deepEqual(serverProcesses(bundledServer(vs)), [pid], 'the same server all along');
  });
});

describe('the universal package', () => {
  let vs;
  const it = startFor({ vsix: VSIX_UNIVERSAL }, (started) => {
    vs = started;
  });

  it('no server anywhere: the message says where it was looked for; one put on PATH starts on Restart Server', async () => {
    await openText(vs, 'universal.sql', fixture('messy.sql'));
    const message = await notification(vs, 'was not found');
    assert.match(message.text, new RegExp(
      'sqlindent: cannot start the language server: sqlindent-lsp was not found: the setting sqlindent.serverPath ' +
      `is empty, this package of the extension carries no server for ${process.platform}-${process.arch}, ` +
      `and no folder on PATH \\(.*${vs.bin}.*\\) holds one`));
    assert.match(await vs.extensionStatus(), /not running/);
    const onPath = path.join(vs.bin, 'sqlindent-lsp');
    fs.copyFileSync(SERVER, onPath);
    fs.chmodSync(onPath, 0o755);
    await message.button('Restart Server').click();
    await vs.ready();
    assert.match(await vs.extensionStatus(), new RegExp(`is running \\(${onPath}\\)`));
    await formatDocument(vs, 'universal.sql', fixture('messy.sql'));
  });

  it('sqlindent.serverPath: a missing program is named; the one named runs at once', async () => {
    await openText(vs, 'server-path.sql', fixture('messy.sql'));
    const missing = path.join(vs.root, 'nowhere', 'sqlindent-lsp');
    vs.writeSettings({ 'sqlindent.serverPath': missing });
    const message = await notification(vs, 'does not exist');
    assert.match(message.text, new RegExp(`sqlindent.serverPath \\("${missing}"\\): ${missing} does not exist`));
    // A program that ends at once: one message, with how it ended.
    const wrong = path.join(vs.root, 'not-a-server');
    fs.writeFileSync(wrong, '#!/bin/sh\necho "not a language server" >&2\nexit 3\n', { mode: 0o755 });
    vs.writeSettings({ 'sqlindent.serverPath': wrong });
    const ended = await notification(vs, wrong);
    assert.equal(ended.text, `sqlindent: cannot start the language server ${wrong}: it exited with status 3`);
    await wait(1000);
    assert.deepEqual((await vs.notifications()).filter((text) => text.includes(wrong) || /client/.test(text)), [ended.text]);
    const server = path.resolve(SERVER);
    vs.writeSettings({ 'sqlindent.serverPath': server });
    await until('the server named by the setting', async () =>
      (await vs.extensionStatus()).includes(`is running (${server})`));
    assert.equal(serverProcesses(server).length, 1);
    await formatDocument(vs, 'server-path.sql', fixture('messy.sql'));
  });
});

// The checks above, in a VS Code without the extension, fail; then the
// extension is installed into it.
describe('VS Code without the extension', () => {
  let vs;
  const it = startFor({}, (started) => {
    vs = started;
  });

  it('Format Document changes nothing, and the step VS Code guesses is not 4', async () => {
    await openText(vs, 'guessed.sql', fixture('guessed.sql'));
    await until('the guessed indentation', async () =>
      (await vs.statusItem('status.editor.indentation').textContent()) === 'Spaces: 6');
    await assert.rejects(formatDocument(vs, 'unformatted.sql', fixture('messy.sql'), [], 3000), /as saved/);
    await vs.page.locator('.monaco-dialog-box', { hasText: 'There is no formatter for \'sql\' files installed' }).waitFor();
    await vs.page.keyboard.press('Escape');
  });

  it('typing: the lines keep the indentation of the line above', async () => {
    await assert.rejects(typeAndCheck(vs, 'untyped.sql', procedureKeys(), 2000), /typing line 3 "declare i int default 0;"/);
  });

  // Last: the extension comes.  Installed from the Extensions view's
  // "Install from VSIX...", it starts at once; a file VS Code opened before,
  // with the step it guessed, gets the editor's own step.
  it('installed while a file is open: that file formats as sqlindent does', async () => {
    const file = await openText(vs, 'opened-before.sql', fixture('guessed.sql'));
    await until('the guessed indentation', async () =>
      (await vs.statusItem('status.editor.indentation').textContent()) === 'Spaces: 6');
    await vs.command('Extensions: Install from VSIX...');
    // The file dialog: a Quick Open box that holds a folder's path.
    const input = vs.page.locator('.quick-input-widget input');
    await until('the file dialog', async () => (await input.inputValue()).startsWith('/'));
    await input.fill(VSIX);
    await vs.page.locator('.quick-input-widget').getByRole('button', { name: 'Install', exact: true }).click();
    await vs.ready();
    await until('the editor step', async () =>
      (await vs.statusItem('status.editor.indentation').textContent()) === 'Spaces: 4');
    await formatWith(vs, ['Control+Shift+I']);
    await saveAndExpect(vs, file, sqlindent(file));
  });
});
