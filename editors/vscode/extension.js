'use strict';
// sqlindent for VS Code: SQL procedure code indented as it is typed and
// formatted, by the language server sqlindent-lsp.  The rules are all the
// server's; this extension finds and starts it, hands it the user's
// settings, and tells the user when it cannot run.

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const vscode = require('vscode');
const { LanguageClient, CloseAction, ErrorAction, RevealOutputChannelOn } = require('vscode-languageclient/node');

const SERVER_NAME = process.platform === 'win32' ? 'sqlindent-lsp.exe' : 'sqlindent-lsp';
// The most columns a step or a tab may have, as sqlindent and the server
// take them.
const MAX_COLUMNS = 1000;
const isCount = (value) => Number.isInteger(value) && value >= 1 && value <= MAX_COLUMNS;
const isTruth = (value) => typeof value === 'boolean';
const isRules = (value) => value === 'sql' || value === 'host';
// The settings the server reads, as its workspace configuration section,
// each with what a usable value is.
const SERVER_SETTINGS = {
  rules: [isRules, '"sql" or "host"'],
  indent: [isCount, `a whole number from 1 to ${MAX_COLUMNS}`],
  tabWidth: [isCount, `a whole number from 1 to ${MAX_COLUMNS}`],
  useTabs: [isTruth, 'true or false'],
  throughBlankLines: [isTruth, 'true or false'],
};

// Each unusable value is told of once (settings.json may hold anything the
// Settings editor would not let through).
const toldOf = new Set();
let logLine = () => {};
function ignoreSetting(key, value, expected) {
  const shown = JSON.stringify(value);
  const message = `the setting sqlindent.${key} is ignored: ${shown} is not ${expected}`;
  logLine(`[sqlindent] ${message}`);
  if (!toldOf.has(`${key}=${shown}`)) {
    toldOf.add(`${key}=${shown}`);
    void vscode.window.showWarningMessage(`sqlindent: ${message}`);
  }
}

// The settings the server is given: only those the user set, and usable.
// Every one of them defaults to null (throughBlankLines to false, the
// server's own default), so that the file's .editorconfig and the editor's
// options decide what the user has not.
function serverSettings(scopeUri) {
  const scope = scopeUri ? vscode.Uri.parse(scopeUri) : undefined;
  const configuration = vscode.workspace.getConfiguration('sqlindent', scope);
  const settings = {};
  for (const [key, [usable, expected]] of Object.entries(SERVER_SETTINGS)) {
    const value = configuration.get(key);
    if (value === null || value === undefined) {
      continue;
    }
    if (usable(value)) {
      settings[key] = value;
    } else {
      ignoreSetting(key, value, expected);
    }
  }
  return settings;
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

function searchPath(name) {
  const extensions = process.platform === 'win32' ? ['', ...(process.env.PATHEXT || '.EXE').split(';')] : [''];
  for (const directory of (process.env.PATH || '').split(path.delimiter)) {
    if (!directory) {
      continue;
    }
    for (const extension of extensions) {
      const candidate = path.join(directory, name + extension);
      if (isExecutable(candidate)) {
        return candidate;
      }
    }
  }
  return undefined;
}

// The server to run: the setting sqlindent.serverPath, else the binary this
// package carries, else sqlindent-lsp on PATH.  Returns { command, origin }
// or throws an Error that says what was looked for.
function findServer(extensionPath) {
  const configured = vscode.workspace.getConfiguration('sqlindent').get('serverPath');
  if (configured) {
    let given = configured.replace(/^~(?=$|[\\/])/, os.homedir());
    const origin = `the setting sqlindent.serverPath ("${configured}")`;
    if (!given.includes('/') && !given.includes(path.sep)) {
      const found = searchPath(given);
      if (!found) {
        throw new Error(`${origin} names a program that is not on PATH`);
      }
      return { command: found, origin };
    }
    given = path.resolve(given);
    if (!fs.existsSync(given)) {
      throw new Error(`${origin}: ${given} does not exist`);
    }
    if (!isExecutable(given)) {
      throw new Error(`${origin}: ${given} is not an executable file`);
    }
    return { command: given, origin };
  }
  const bundled = path.join(extensionPath, 'server', SERVER_NAME);
  if (isExecutable(bundled)) {
    return { command: bundled, origin: 'this extension' };
  }
  const found = searchPath('sqlindent-lsp');
  if (found) {
    return { command: found, origin: 'PATH' };
  }
  throw new Error(
    `${SERVER_NAME} was not found: the setting sqlindent.serverPath is empty, ` +
      `this package of the extension carries no server for ${process.platform}-${process.arch}, ` +
      `and no folder on PATH (${process.env.PATH || ''}) holds one`);
}

function describeExit(exit) {
  if (!exit) {
    return 'it closed its output';
  }
  if (exit.signal) {
    return `it was killed by ${exit.signal}`;
  }
  return `it exited with status ${exit.code}`;
}

// The client, but for the notices it forces on the user when the server
// cannot start: the extension tells the user itself, once, what failed.
// They still go to the log.
class Client extends LanguageClient {
  error(message, data, showNotification) {
    super.error(message, data, showNotification === 'force' ? false : showNotification);
  }
}

// A formatting request the server refused (an .editorconfig it cannot use,
// a lone CR in the document): the user is told why once for each refusal
// while the server runs, for it comes again with every key typed.  The
// edits are none.
function refusalMiddleware(output) {
  const told = new Set();
  const guarded = async (...args) => {
    const next = args[args.length - 1];
    try {
      return await next(...args.slice(0, -1));
    } catch (error) {
      const message = (error && error.message) || String(error);
      output.appendLine(`[sqlindent] formatting refused: ${message}`);
      if (!told.has(message)) {
        told.add(message);
        void vscode.window.showErrorMessage(`sqlindent: ${message}`);
      }
      return null;
    }
  };
  return {
    provideDocumentFormattingEdits: guarded,
    provideDocumentRangeFormattingEdits: guarded,
    provideOnTypeFormattingEdits: guarded,
  };
}

function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms))]);
}

class Server {
  constructor(context) {
    this.context = context;
    this.output = vscode.window.createOutputChannel('sqlindent');
    logLine = (line) => this.output.appendLine(line);
    this.status = vscode.window.createStatusBarItem('sqlindent.status', vscode.StatusBarAlignment.Right, 100);
    this.status.name = 'sqlindent';
    this.client = undefined;
    this.queue = Promise.resolve();
    context.subscriptions.push(this.output, this.status);
  }

  // Starts and stops run one after the other, in the order asked.
  enqueue(step) {
    this.queue = this.queue.then(step, step);
    return this.queue;
  }

  start() {
    return this.enqueue(() => this.startNow());
  }

  restart() {
    return this.enqueue(async () => {
      await this.stopNow();
      await this.startNow();
    });
  }

  stop() {
    return this.enqueue(() => this.stopNow());
  }

  // What the status bar item says, also to screen readers: the test of
  // readiness for a user and for the tests alike.
  show(state, detail, failed) {
    const icon = { starting: '$(loading~spin) ', running: '', stopped: '$(error) ' }[state];
    this.status.text = `${icon}sqlindent`;
    this.status.tooltip = detail;
    this.status.accessibilityInformation = { label: `sqlindent: ${detail}` };
    this.status.backgroundColor = failed ? new vscode.ThemeColor('statusBarItem.errorBackground') : undefined;
    this.status.command = failed ? 'sqlindent.restartServer' : 'sqlindent.showLog';
    this.status.show();
  }

  async fail(message) {
    this.output.appendLine(`[sqlindent] ${message}`);
    this.show('stopped', `sqlindent-lsp is not running: ${message}`, true);
    const choice = await vscode.window.showErrorMessage(`sqlindent: ${message}`, 'Restart Server', 'Show Log', 'Open Settings');
    if (choice === 'Restart Server') {
      await vscode.commands.executeCommand('sqlindent.restartServer');
    } else if (choice === 'Show Log') {
      this.output.show(true);
    } else if (choice === 'Open Settings') {
      await vscode.commands.executeCommand('workbench.action.openSettings', 'sqlindent.serverPath');
    }
  }

  async startNow() {
    let server;
    try {
      server = findServer(this.context.extensionPath);
    } catch (error) {
      void this.fail(`cannot start the language server: ${error.message}`);
      return;
    }
    this.show('starting', `starting ${server.command}`, false);
    this.output.appendLine(`[sqlindent] starting ${server.command} (from ${server.origin})`);

    let exited;
    const run = {
      stopping: false,
      started: false,
      exit: new Promise((resolve) => {
        exited = resolve;
      }),
      // One message for a run that fails, whether it stops as it starts or
      // later.
      reported: false,
      report: (message) => {
        if (!run.stopping && !run.reported) {
          run.reported = true;
          void this.fail(message);
        }
      },
    };
    const serverOptions = () =>
      new Promise((resolve, reject) => {
        const child = spawn(server.command, ['--stdio'], { stdio: 'pipe' });
        child.once('error', reject);
        child.once('spawn', () => resolve(child));
        child.once('exit', (code, signal) => exited({ code, signal }));
      });
    const client = new Client('sqlindent', 'sqlindent', serverOptions, {
      documentSelector: [{ language: 'sql' }],
      initializationOptions: serverSettings(),
      outputChannel: this.output,
      revealOutputChannelOn: RevealOutputChannelOn.Never,
      middleware: {
        ...refusalMiddleware(this.output),
        workspace: {
          configuration: async (params, token, next) => {
            const answers = await next(params, token);
            return params.items.map((item, i) =>
              item.section === 'sqlindent' ? serverSettings(item.scopeUri) : answers[i]);
          },
        },
      },
      errorHandler: {
        error: (error) => {
          this.output.appendLine(`[sqlindent] connection error: ${error.message}`);
          return { action: ErrorAction.Continue, handled: true };
        },
        closed: async () => {
          // The exit status follows the end of the output closely.
          const exit = await within(run.exit, 2000);
          run.report(run.started
            ? `the language server ${server.command} stopped: ${describeExit(exit)}`
            : `cannot start the language server ${server.command}: ${describeExit(exit)}`);
          return { action: CloseAction.DoNotRestart, handled: true };
        },
      },
    });
    this.client = client;
    this.run = run;
    try {
      await client.start();
      run.started = true;
    } catch (error) {
      this.client = undefined;
      // A server that ended as it started says more by how it ended.
      const exit = await within(run.exit, 2000);
      run.report(`cannot start the language server ${server.command}: ${exit ? describeExit(exit) : error.message || error}`);
      run.stopping = true;
      return;
    }
    const info = client.initializeResult && client.initializeResult.serverInfo;
    const name = info ? `${info.name} ${info.version || ''}`.trim() : SERVER_NAME;
    this.show('running', `${name} is running (${server.command})`, false);
  }

  async stopNow() {
    const client = this.client;
    if (!client) {
      return;
    }
    this.run.stopping = true;
    this.client = undefined;
    try {
      if (client.isRunning()) {
        await client.stop(2000);
      }
    } catch (error) {
      this.output.appendLine(`[sqlindent] stopping the server: ${error.message || error}`);
    }
  }

  // The server's settings changed.  They go with the notification, so that
  // a request sent after it is answered with them.
  settingsChanged() {
    if (this.client && this.client.isRunning()) {
      void this.client.sendNotification('workspace/didChangeConfiguration', { settings: { sqlindent: serverSettings() } });
    }
  }
}

// This extension turns VS Code's guess of a file's indentation off for SQL
// (configurationDefaults in package.json).  A file opened before VS Code
// knew that default (the first one, which activated the extension) still has
// the step guessed from its text, and every formatting request would carry
// it; the first time such a file is seen it gets the options VS Code gives a
// file opened now.  The user's own later choice for a file is left alone.
const seen = new WeakSet();

function takeIndentationSettings(editor) {
  if (!editor || editor.document.languageId !== 'sql' || seen.has(editor.document)) {
    return;
  }
  seen.add(editor.document);
  const configuration = vscode.workspace.getConfiguration('editor', { languageId: 'sql', uri: editor.document.uri });
  if (configuration.get('detectIndentation')) {
    return;
  }
  const tabSize = configuration.get('tabSize');
  const insertSpaces = configuration.get('insertSpaces');
  if (editor.options.tabSize !== tabSize || editor.options.insertSpaces !== insertSpaces) {
    editor.options = { tabSize, insertSpaces };
  }
}

let server;

function activate(context) {
  vscode.window.visibleTextEditors.forEach(takeIndentationSettings);
  server = new Server(context);
  context.subscriptions.push(
    vscode.commands.registerCommand('sqlindent.restartServer', () => server.restart()),
    vscode.commands.registerCommand('sqlindent.showLog', () => server.output.show(true)),
    vscode.window.onDidChangeVisibleTextEditors((editors) => editors.forEach(takeIndentationSettings)),
    vscode.workspace.onDidChangeConfiguration((event) => {
      if (event.affectsConfiguration('sqlindent.serverPath')) {
        void server.restart();
      } else if (event.affectsConfiguration('sqlindent')) {
        server.settingsChanged();
      }
    }));
  return server.start();
}

function deactivate() {
  return server ? server.stop() : undefined;
}

module.exports = { activate, deactivate };
