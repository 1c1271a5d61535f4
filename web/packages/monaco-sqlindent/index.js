// sqlindent's rules in Monaco: document and range formatting providers, and
// typing that moves a line itself, synchronously, in the model's change
// event of the key (not through Monaco's on-type formatting, which runs
// through its worker).  The engine (sqlindent-web's load()) decides
// everything; this file tells it which lines changed and applies its answers.

// The settings of a model: the step, the tab width and tabs from its
// options, the rule settings from register().
function settingsOf(model, rules) {
  const options = model.getOptions();
  return { ...rules, indent: options.indentSize ?? options.tabSize, tabWidth: options.tabSize, useTabs: !options.insertSpaces };
}

// A model's lines as the engine's document, and its lines as they stood
// before the last change (for the typing decision's `before`).
class Lines {
  constructor(engine, rules, model) {
    this.model = model;
    this.rules = rules;
    this.key = '';
    this.shadow = model.getLinesContent();
    this.override = null; // { index, text }: a line as it is to be
    this.memory = engine.document((index) => {
      if (this.override !== null && this.override.index === index) return this.override.text;
      return index < this.model.getLineCount() ? this.model.getLineContent(index + 1) : null;
    });
  }

  settled() {
    const settings = settingsOf(this.model, this.rules);
    const key = JSON.stringify(settings);
    if (key !== this.key) {
      this.memory.settings = settings;
      this.key = key;
    }
    return this.memory;
  }

  // A change event: the states from the first changed line on are
  // forgotten; the shadow follows the model.
  changed(event) {
    let first = Infinity;
    for (const change of event.changes) first = Math.min(first, change.range.startLineNumber - 1);
    if (first === Infinity) return;
    this.memory.changed(first);
    if (event.changes.length === 1 && !event.isFlush) {
      const change = event.changes[0];
      const start = change.range.startLineNumber;
      const added = change.text.split(/\r\n|\r|\n/).length;
      const now = [];
      for (let n = start; n < start + added; ++n) now.push(this.model.getLineContent(n));
      this.shadow.splice(start - 1, change.range.endLineNumber - start + 1, ...now);
    } else {
      this.shadow = this.model.getLinesContent();
    }
  }

  free() {
    this.memory.free();
  }
}

function whiteEdit(monaco, lineNumber, step) {
  return {
    range: new monaco.Range(lineNumber, step.start + 1, lineNumber, step.start + step.oldWhite + 1),
    text: step.white,
  };
}

// A line's byte order mark, if any, and its leading white space.
const LEAD = /^(\uFEFF?)([ \t]*)/;

// register(monaco, { engine, rules, throughBlankLines, dialect, languageId }):
// the providers for the language (default "sql") and the typing of every
// editor showing a model of it.  Returns a disposable that removes them.
export function register(monaco, options) {
  if (monaco === null || typeof monaco !== 'object' || typeof monaco.languages?.registerDocumentFormattingEditProvider !== 'function' || typeof monaco.editor?.onDidCreateEditor !== 'function') {
    throw new TypeError('register: the first argument must be the monaco namespace (import * as monaco from "monaco-editor")');
  }
  if (options === null || typeof options !== 'object') {
    throw new TypeError('register: options must be an object with the engine from sqlindent-web\'s load()');
  }
  const { engine, languageId = 'sql', ...rules } = options;
  if (engine === null || typeof engine !== 'object' || typeof engine.document !== 'function') {
    throw new TypeError(`register: options.engine must be the engine that sqlindent-web's load() gives${engine instanceof Promise ? ' (await it first)' : ''}`);
  }
  if (typeof languageId !== 'string') {
    throw new TypeError(`register: options.languageId must be a string, not ${typeof languageId}`);
  }
  engine.settings(rules);

  const models = new WeakMap();
  const all = new Set();
  const linesOf = (model) => {
    let lines = models.get(model);
    if (!lines) {
      lines = new Lines(engine, rules, model);
      models.set(model, lines);
      all.add(lines);
      const gone = model.onWillDispose(() => {
        gone.dispose();
        lines.free();
        all.delete(lines);
        models.delete(model);
      });
    }
    return lines;
  };
  const disposables = [];

  const formatLines = (model, first, last) => {
    const lines = linesOf(model);
    const memory = lines.settled();
    const edits = [];
    // The lines placed in turn, each under the lines above as placed.
    const placed = new Map();
    lines.override = null;
    const original = memory.getLine;
    memory.getLine = (index) => (placed.has(index) ? placed.get(index) : original(index));
    try {
      memory.changed(first - 1);
      for (let n = first; n <= last; ++n) {
        const text = model.getLineContent(n);
        if (text.length === 0) continue;
        const step = memory.step(n - 1, text);
        if (step.changed) {
          edits.push(whiteEdit(monaco, n, step));
          placed.set(n - 1, step.white + text.slice(step.oldWhite));
          memory.changed(n - 1);
        }
      }
    } finally {
      memory.getLine = original;
      memory.changed(first - 1);
    }
    return edits;
  };

  disposables.push(monaco.languages.registerDocumentFormattingEditProvider(languageId, {
    displayName: 'sqlindent',
    provideDocumentFormattingEdits(model) {
      const settings = engine.settings(settingsOf(model, rules));
      const text = model.getValue();
      const result = engine.reindent(text, settings);
      const eol = model.getEOL();
      const out = result.split(eol);
      const edits = [];
      for (let n = 1; n <= model.getLineCount(); ++n) {
        const line = model.getLineContent(n);
        if (out[n - 1] !== line) {
          const [, mark, oldWhite] = LEAD.exec(line);
          const from = mark.length + 1;
          edits.push({ range: new monaco.Range(n, from, n, from + oldWhite.length), text: LEAD.exec(out[n - 1])[2] });
        }
      }
      return edits;
    },
  }));
  disposables.push(monaco.languages.registerDocumentRangeFormattingEditProvider(languageId, {
    displayName: 'sqlindent',
    provideDocumentRangeFormattingEdits(model, range) {
      return formatLines(model, range.startLineNumber, range.endLineNumber);
    },
  }));

  // Typing: in the change event of the key, a line break gives the new line
  // its place (emptying the line left when it is all white space), and any
  // other change within one line moves it to its place when the engine's
  // typing decision says so.
  const attach = (editor) => {
    let applying = false;
    const listener = editor.onDidChangeModelContent((event) => {
      const model = editor.getModel();
      if (!model || model.getLanguageId() !== languageId) return;
      const lines = linesOf(model);
      const before = lines.shadow;
      const beforeLines = event.changes.length === 1 ? before.slice(event.changes[0].range.startLineNumber - 1, event.changes[0].range.startLineNumber) : [];
      lines.changed(event);
      if (applying || event.isUndoing || event.isRedoing || event.isFlush || event.changes.length !== 1) return;
      const change = event.changes[0];
      if (change.range.startLineNumber !== change.range.endLineNumber) return;
      const memory = lines.settled();
      const breaks = change.text.split(/\r\n|\r|\n/).length - 1;
      const edits = [];
      let lineNumber = change.range.startLineNumber + breaks;
      if (breaks > 0) {
        if (breaks !== 1 || change.text.trim() !== '') return;
        const left = model.getLineContent(lineNumber - 1);
        if (left.length > 0 && /^[ \t]+$/.test(left)) {
          edits.push({ range: new monaco.Range(lineNumber - 1, 1, lineNumber - 1, left.length + 1), text: '' });
          lines.override = { index: lineNumber - 2, text: '' };
        }
        try {
          // The new line comes in with no white space of its own, and is
          // placed as the engine says.
          const text = model.getLineContent(lineNumber);
          const bare = text.replace(/^[ \t]+/, '');
          const step = memory.step(lineNumber - 1, bare);
          const white = step.changed ? step.white : '';
          if (white !== text.slice(0, text.length - bare.length)) {
            edits.push({ range: new monaco.Range(lineNumber, 1, lineNumber, text.length - bare.length + 1), text: white });
          }
        } finally {
          lines.override = null;
        }
      } else {
        const now = model.getLineContent(lineNumber);
        const step = memory.type(lineNumber - 1, beforeLines[0] ?? now, now);
        if (step) edits.push(whiteEdit(monaco, lineNumber, step));
      }
      if (edits.length === 0) return;
      // Where the cursor goes: as far from the end of its line as before.
      const position = editor.getPosition();
      const line = model.getLineContent(lineNumber);
      const fromEnd = position && position.lineNumber === lineNumber ? line.length - position.column + 1 : 0;
      applying = true;
      try {
        model.pushEditOperations(editor.getSelections(), edits, () => null);
      } finally {
        applying = false;
      }
      const placedLength = model.getLineContent(lineNumber).length;
      const column = Math.max(placedLength - fromEnd, /^[ \t]*/.exec(model.getLineContent(lineNumber))[0].length) + 1;
      editor.setPosition({ lineNumber, column });
    });
    const gone = editor.onDidDispose(() => {
      listener.dispose();
      gone.dispose();
    });
    disposables.push(listener, gone);
    // Monaco's own indentation of new lines stays out of the way.
    editor.updateOptions({ autoIndent: 'none' });
  };
  for (const editor of monaco.editor.getEditors?.() ?? []) attach(editor);
  disposables.push(monaco.editor.onDidCreateEditor(attach));

  return {
    dispose() {
      for (const disposable of disposables.splice(0)) disposable.dispose();
      for (const lines of all) lines.free();
      all.clear();
    },
  };
}
