'use strict';
// A real VS Code for the tests: code-server (VS Code's own workbench and
// remote extension host) bound to a free port on 127.0.0.1, shown in
// Debian's Chromium driven by playwright-core.  Every run has fresh
// folders for VS Code's user data, extensions, configuration, cache and the
// files it edits; nothing of the user's is read or written.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { chromium } = require('playwright-core');

const CODE_SERVER = require.resolve('code-server/out/node/entry.js');
const TIMEOUT = 30000;

// Settings of the test user: a user who has turned word completion off, so
// that Enter makes a new line rather than taking a suggestion.  Nothing here
// is about indentation.
const USER_SETTINGS = {
  'editor.quickSuggestions': { other: 'off', comments: 'off', strings: 'off' },
  'editor.suggestOnTriggerCharacters': false,
  'editor.wordBasedSuggestions': 'off',
  'editor.acceptSuggestionOnEnter': 'off',
  'editor.parameterHints.enabled': false,
  'editor.hover.enabled': false,
  'editor.minimap.enabled': false,
  'workbench.startupEditor': 'none',
  'workbench.tips.enabled': false,
  'workbench.enableExperiments': false,
  'workbench.welcomePage.walkthroughs.openOnInstall': false,
  'extensions.autoCheckUpdates': false,
  'extensions.autoUpdate': false,
  'extensions.ignoreRecommendations': true,
  'telemetry.telemetryLevel': 'off',
  'update.mode': 'none',
  'git.enabled': false,
  'security.workspace.trust.enabled': false,
  'files.autoSave': 'off',
  'window.restoreWindows': 'none',
};

function chromiumPath() {
  if (process.env.SQLINDT1_CHROMIUM) {
    return process.env.SQLINDT1_CHROMIUM;
  }
  for (const directory of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(directory, name);
      if (fs.existsSync(candidate)) {
        return candidate;
      }
    }
  }
  throw new Error('no chromium on PATH (set SQLINDT1_CHROMIUM)');
}

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something truthy.
async function until(what, probe, timeout = TIMEOUT) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) {
      return last;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await wait(50);
  }
}

class VSCode {
  // options.vsix: the package to install (none: VS Code without it);
  // options.path: the folders the editor's processes find programs in
  // (beside a folder of its own, `bin`); options.settings: the machine's
  // settings.
  static async start(options = {}) {
    const self = new VSCode();
    self.root = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-vscode-'));
    const dir = (name) => {
      const full = path.join(self.root, name);
      fs.mkdirSync(full, { recursive: true });
      return full;
    };
    self.userData = dir('user-data');
    self.extensions = dir('extensions');
    self.workspace = dir('workspace');
    self.bin = dir('bin');
    const home = dir('home');
    // VS Code's server runs the extension host with the environment of the
    // user's login shell: PATH is what the profile sets.
    const search = [self.bin, ...(options.path || [])].join(path.delimiter);
    fs.writeFileSync(path.join(home, '.profile'), `PATH='${search}'\nexport PATH\n`);
    self.env = {
      HOME: home,
      XDG_CONFIG_HOME: dir('config'),
      XDG_DATA_HOME: dir('data'),
      XDG_CACHE_HOME: dir('cache'),
      XDG_RUNTIME_DIR: dir('runtime'),
      TMPDIR: dir('tmp'),
      PATH: search,
      SHELL: '/bin/sh',
      LANG: 'C.UTF-8',
    };
    self.writeUserSettings();
    self.writeSettings(options.settings || {});
    if (options.vsix) {
      const install = self.cli(['--install-extension', options.vsix]);
      assert.equal(install.status, 0, `--install-extension ${options.vsix} failed:\n${install.stdout}${install.stderr}`);
    }
    await self.launch();
    return self;
  }

  cli(args) {
    return spawnSync(process.execPath, [CODE_SERVER, '--user-data-dir', this.userData,
      '--extensions-dir', this.extensions, ...args], { env: this.env, encoding: 'utf8', timeout: 120000 });
  }

  writeUserSettings() {
    const file = path.join(this.userData, 'User', 'settings.json');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify(USER_SETTINGS, null, 2));
  }

  // The settings of the machine VS Code's server runs on (the Settings
  // editor's "Remote" tab), which it reads again when the file changes.
  writeSettings(settings) {
    const file = path.join(this.userData, 'Machine', 'settings.json');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify(settings, null, 2));
  }

  async launch() {
    this.log = '';
    const config = path.join(this.root, 'config.yaml');
    fs.writeFileSync(config, 'auth: none\n');
    this.server = spawn(process.execPath, [CODE_SERVER, '--config', config, '--auth', 'none',
      '--bind-addr', '127.0.0.1:0', '--disable-telemetry', '--disable-update-check',
      '--disable-workspace-trust', '--disable-getting-started-override', '--ignore-last-opened',
      '--user-data-dir', this.userData, '--extensions-dir', this.extensions, this.workspace],
    { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`code-server did not start:\n${this.log}`)), TIMEOUT);
      const take = (chunk) => {
        this.log += chunk;
        const found = /HTTP server listening on (http:\/\/127\.0\.0\.1:\d+\/?)/.exec(this.log);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      };
      this.server.stdout.setEncoding('utf8').on('data', take);
      this.server.stderr.setEncoding('utf8').on('data', take);
      this.server.once('exit', (code) => reject(new Error(`code-server exited (${code}):\n${this.log}`)));
    });
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-default-apps'];
    this.browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args, env: this.env });
    this.context = await this.browser.newContext({ viewport: { width: 1400, height: 900 } });
    this.page = await this.context.newPage();
    this.page.setDefaultTimeout(TIMEOUT);
    await this.page.goto(`${url}?folder=${encodeURIComponent(this.workspace)}`);
    await this.page.locator('.monaco-workbench').waitFor();
    await this.page.locator('.statusbar').waitFor();
  }

  async stop() {
    if (this.browser) {
      await this.browser.close().catch(() => {});
    }
    // code-server and what it started (its extension host, the language
    // server) are one process group, started by launch().
    if (this.server && this.server.exitCode === null) {
      const exited = new Promise((resolve) => this.server.once('exit', resolve));
      process.kill(-this.server.pid, 'SIGTERM');
      await Promise.race([exited, wait(5000)]);
    }
    if (this.server) {
      try {
        process.kill(-this.server.pid, 'SIGKILL');
      } catch {
        // the group is gone
      }
    }
    fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 5 });
  }

  // With SQLINDT1_VSCODE_ARTIFACTS set, keeps a screenshot and VS Code's
  // logs (the extension's output channel among them) in a folder of it
  // named after `what`.
  async keep(what) {
    const into = process.env.SQLINDT1_VSCODE_ARTIFACTS;
    if (!into) {
      return;
    }
    const folder = path.join(into, what.replace(/[^A-Za-z0-9.-]+/g, '-').slice(0, 80));
    fs.mkdirSync(folder, { recursive: true });
    await this.page.screenshot({ path: path.join(folder, 'screen.png') });
    fs.cpSync(path.join(this.userData, 'logs'), path.join(folder, 'logs'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'code-server.log'), this.log);
  }

  // Opens a file of the workspace with Quick Open (Ctrl+P) and its full
  // path, as a user may, and puts the cursor at its start.  A path is looked
  // up as it is typed; a name would be looked for in an index of the
  // workspace that may not know a file just written.
  async open(name) {
    const page = this.page;
    await page.keyboard.press('Control+P');
    await page.locator('.quick-input-widget input').waitFor();
    await page.keyboard.type(path.join(this.workspace, name));
    await page.locator(`.quick-input-list .monaco-list-row.focused[aria-label^="${name},"]`).waitFor();
    await page.keyboard.press('Enter');
    await page.locator(`.tab.active[data-resource-name="${name}"]`).waitFor();
    // Keys go to the text once the editor has the focus.
    const editor = this.editor();
    await editor.locator('.view-lines').waitFor();
    await editor.locator('.view-lines').click();
    await until(`the editor of ${name} to have the focus`, () =>
      editor.evaluate((element) => element.classList.contains('focused') && element.contains(document.activeElement)));
    await page.keyboard.press('Control+Home');
  }

  editor() {
    return this.page.locator('.editor-group-container.active .monaco-editor').first();
  }

  statusItem(id) {
    return this.page.locator(`.statusbar-item[id="${id}"]`);
  }

  // What the extension's status bar item says (its accessible label).
  async extensionStatus() {
    const item = this.statusItem('sqlindt1.sqlindent.sqlindent.status');
    return (await item.count()) ? item.getAttribute('aria-label') : null;
  }

  // The extension's own signal that the server answers: formatting before
  // it would find no formatter.
  async ready() {
    return until('the extension to say the server runs',
      async () => /is running/.test((await this.extensionStatus()) || ''));
  }

  // The lines of the active editor as shown, top to bottom (the visible
  // ones: the files of these tests fit in the window).
  async lines() {
    return this.editor().locator('.view-lines').evaluate((element) =>
      [...element.querySelectorAll('.view-line')]
        .map((line) => [parseFloat(line.style.top), line.textContent.replace(/\u00a0/g, ' ')])
        .sort((a, b) => a[0] - b[0])
        .map((entry) => entry[1]));
  }

  // The cursor as the status bar shows it: 1-based line and column.
  async cursor() {
    const text = await this.statusItem('status.editor.selection').textContent();
    const found = /Ln (\d+), Col (\d+)/.exec(text);
    return found ? { line: Number(found[1]), column: Number(found[2]) } : null;
  }

  // Runs a command from the Command Palette by its title.  A command that
  // VS Code registers late (after the window opened) is not in a palette
  // opened before it: the palette is opened again until it lists it.
  async command(title) {
    const page = this.page;
    const row = page.locator(`.quick-input-list .monaco-list-row.focused[aria-label^="${title}"]`);
    for (let attempt = 0; ; ++attempt) {
      await page.keyboard.press('F1');
      await page.locator('.quick-input-widget input').waitFor();
      await page.keyboard.type(title);
      try {
        await row.waitFor({ timeout: 5000 });
        break;
      } catch (error) {
        if (attempt === 5) {
          throw error;
        }
        await page.keyboard.press('Escape');
      }
    }
    await page.keyboard.press('Enter');
  }

  // The notification toasts shown now, as text.
  async notifications() {
    return this.page.locator('.notification-toast .notification-list-item-message').allTextContents();
  }
}

module.exports = { VSCode, until, wait };
