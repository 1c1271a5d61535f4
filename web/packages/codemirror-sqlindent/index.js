// sqlindent's rules as CodeMirror 6's indentation: an indentService (Enter,
// indentSelection), lines moved as they are typed when the engine's typing
// decision says so, and a command that re-indents the document as sqlindent
// does.  The engine (sqlindent-web's load()) decides everything; this file
// tells it which lines changed and applies its answers.
import { EditorSelection, EditorState, Facet, StateField, Annotation, Prec } from '@codemirror/state';
import { EditorView, ViewPlugin, keymap } from '@codemirror/view';
import { indentService, indentUnit, IndentContext } from '@codemirror/language';

const placed = Annotation.define();

// The rule settings of sqlIndent(): the editor gives the step (indentUnit)
// and the tab width (tabSize), and tabs when indentUnit is a tab.
const config = Facet.define({
  combine: (values) => values[0] ?? null,
});

function settingsOf(state, extra) {
  const unit = state.facet(indentUnit);
  const tabs = unit.charCodeAt(0) === 9;
  return {
    ...extra,
    indent: tabs ? state.tabSize : unit.length,
    tabWidth: state.tabSize,
    useTabs: tabs,
  };
}

// One editor's lines as the engine's document, with the document (Text) its
// remembered states belong to.
class Lines {
  constructor(engine, extra) {
    this.engine = engine;
    this.extra = extra;
    this.doc = null;
    this.key = '';
    this.derivedFrom = null; // the document this.doc was made from by the typing filter
    this.view = null; // { index, text }: a line as it is about to be
    this.memory = null;
  }

  #memory() {
    if (this.memory === null) {
      this.memory = this.engine.document((index) => this.#line(index));
    }
    return this.memory;
  }

  #line(index) {
    if (this.view !== null && index === this.view.index) return this.view.text;
    return index < this.doc.lines ? this.doc.line(index + 1).text : null;
  }

  // Makes `doc` the document asked about, under the settings of `state`;
  // `first` is the first line that may differ from the document asked
  // about last (0: unknown).
  use(doc, state, first = 0) {
    const memory = this.#memory();
    const settings = settingsOf(state, this.extra);
    const key = JSON.stringify(settings);
    if (key !== this.key) {
      memory.settings = settings;
      this.key = key;
    } else if (doc !== this.doc) {
      memory.changed(first);
    }
    if (doc !== this.doc) {
      this.derivedFrom = null;
      this.doc = doc;
    }
    return memory;
  }

  // The step of line `index` when line `index - 1` is to read `above` (the
  // line a break leaves), the lines above it as they stand.
  stepAfterBreak(index, above, text) {
    const memory = this.#memory();
    memory.changed(index - 1);
    this.view = { index: index - 1, text: above };
    try {
      return memory.step(index, text);
    } finally {
      this.view = null;
      memory.changed(index - 1);
    }
  }

  free() {
    this.memory?.free();
    this.memory = null;
    this.doc = null;
    this.key = '';
  }
}

function firstChangedLine(tr) {
  let first = Infinity;
  tr.changes.iterChangedRanges((fromA) => {
    first = Math.min(first, tr.startState.doc.lineAt(fromA).number - 1);
  });
  return first === Infinity ? tr.startState.doc.lines : first;
}

const lines = StateField.define({
  create: (state) => {
    const { engine, rules } = state.facet(config);
    return new Lines(engine, rules);
  },
  update: (value, tr) => {
    // The typing filter asked about the document of the transaction it
    // added to, which differs from the start only from the first changed
    // line on, as the final document does.
    if (tr.docChanged && (value.doc === tr.startState.doc || value.derivedFrom === tr.startState.doc)) {
      value.use(tr.newDoc, tr.startState, firstChangedLine(tr));
    }
    return value;
  },
});

const freeOnDestroy = ViewPlugin.fromClass(class {
  constructor(view) {
    this.view = view;
  }
  destroy() {
    this.view.state.field(lines, false)?.free();
  }
});

// The changes that place line `line` (a Line of `doc`) by `step`, and where
// a cursor at `head` on it goes.
function placement(line, step, head) {
  const from = line.from + step.start;
  const column = Math.max(step.oldWhite, head - from);
  return {
    change: { from, to: from + step.oldWhite, insert: step.white },
    head: from + step.white.length + column - step.oldWhite,
  };
}

// A line's byte order mark, if any, and its leading white space.
const LEAD = /^(\uFEFF?)([ \t]*)/;

// Typing: a line break gives the new line its place (emptying the line left
// when it is all white space); any other input or deletion within a line
// moves the line to its place when the engine's typing decision says so.
const typing = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || tr.annotation(placed) || !(tr.isUserEvent('input') || tr.isUserEvent('delete'))) {
    return tr;
  }
  if (tr.newSelection.ranges.length !== 1 || !tr.newSelection.main.empty) return tr;
  const memory = tr.startState.field(lines, false);
  if (!memory) return tr;
  const doc = tr.newDoc;
  const head = tr.newSelection.main.head;
  const line = doc.lineAt(head);
  let broke = false;
  let outside = false;
  tr.changes.iterChanges((fromA, toA, fromB, toB, inserted) => {
    if (inserted.lines > 1 || tr.startState.doc.lineAt(fromA).number !== tr.startState.doc.lineAt(toA).number) broke = true;
    if (fromB < line.from || toB > line.to) outside = true;
  });
  const known = memory.doc === tr.startState.doc || memory.derivedFrom === tr.startState.doc;
  const state = tr.startState;
  memory.use(doc, state, known ? firstChangedLine(tr) : 0);
  memory.derivedFrom = tr.startState.doc;
  const changes = [];
  let newHead = head;
  const index = line.number - 1;
  if (broke) {
    if (line.number < 2) return tr;
    const left = doc.line(line.number - 1);
    let shift = 0;
    if (left.length > 0 && /^[ \t]+$/.test(left.text)) {
      changes.push({ from: left.from, to: left.to });
      shift = left.length;
    }
    // The new line comes in with no white space of its own (whatever
    // CodeMirror gave it goes) and is placed as the engine says.
    const bare = line.text.replace(/^[ \t]+/, '');
    const own = line.text.length - bare.length;
    const step = memory.stepAfterBreak(index, shift > 0 ? '' : left.text, bare);
    const white = step.changed ? step.white : '';
    if (own > 0 || white.length > 0) changes.push({ from: line.from, to: line.from + own, insert: white });
    if (changes.length === 0) return tr;
    newHead = line.from + white.length + Math.max(0, head - line.from - own) - shift;
  } else {
    if (outside) return tr;
    const before = tr.startState.doc.lineAt(tr.changes.invertedDesc.mapPos(head, -1)).text;
    const document = memory.use(doc, state);
    const step = document.type(index, before, line.text);
    if (!step) return tr;
    const at = placement(line, step, head);
    changes.push(at.change);
    newHead = at.head;
  }
  return [tr, { changes, selection: EditorSelection.cursor(newHead), annotations: placed, sequential: true }];
});

// The indentation CodeMirror asks for (Enter, indentSelection, a paste).
// An empty line gets none, as sqlindent leaves it, unless it is the line a
// break makes.
const service = indentService.of((context, pos) => {
  const memory = context.state.field(lines, false);
  if (!memory) return null;
  const doc = context.state.doc;
  const document = memory.use(doc, context.state);
  const text = context.lineAt(pos).text;
  const at = context.options.simulateBreak;
  if (at !== undefined && pos >= at) {
    // The line a break makes, below the part of its line before the break.
    const index = doc.lineAt(at).number;
    if (doc.lineAt(pos).number !== index) return null;
    // CodeMirror empties the line left when it is all white space.
    const left = context.lineAt(at, -1).text;
    return memory.stepAfterBreak(index, /^[ \t]*$/.test(left) ? '' : left, text.replace(/^[ \t]+/, '')).width;
  }
  if (text.length === 0) return null;
  return document.step(doc.lineAt(pos).number - 1, text).width;
});

// Re-indents the whole document as sqlindent does, changing only the
// leading white space of the lines it moves.
export function reindentDocument(view) {
  const memory = view.state.field(lines, false);
  if (!memory) return false;
  const { engine } = view.state.facet(config);
  const state = view.state;
  const settings = engine.settings(settingsOf(state, memory.extra));
  const text = state.doc.toString();
  const result = engine.reindent(text, settings);
  if (result === text) return true;
  const changes = [];
  const out = result.split(state.lineBreak);
  for (let n = 1; n <= state.doc.lines; ++n) {
    const line = state.doc.line(n);
    const placedLine = out[n - 1];
    if (placedLine !== line.text) {
      const [, mark, oldWhite] = LEAD.exec(line.text);
      const from = line.from + mark.length;
      changes.push({ from, to: from + oldWhite.length, insert: LEAD.exec(placedLine)[2] });
    }
  }
  view.dispatch({ changes, annotations: placed, userEvent: 'format' });
  return true;
}

// The extension: sqlIndent(engine, { rules, throughBlankLines, dialect,
// reindentKey }), with `engine` the result of sqlindent-web's load().
export function sqlIndent(engine, options = {}) {
  if (engine === null || typeof engine !== 'object' || typeof engine.document !== 'function' || typeof engine.reindent !== 'function') {
    throw new TypeError(`sqlIndent: the first argument must be the engine that sqlindent-web's load() gives${engine instanceof Promise ? ' (await it first)' : ''}`);
  }
  if (options === null || typeof options !== 'object') {
    throw new TypeError('sqlIndent: options must be an object');
  }
  const { reindentKey = 'Shift-Alt-f', ...rules } = options;
  if (typeof reindentKey !== 'string') {
    throw new TypeError(`sqlIndent: options.reindentKey must be a key name string, not ${typeof reindentKey}`);
  }
  // Checked now, so that wrong settings fail here and not at a keystroke.
  engine.settings(rules);
  return [
    config.of({ engine, rules }),
    lines,
    freeOnDestroy,
    Prec.high(service),
    typing,
    keymap.of([{ key: reindentKey, run: reindentDocument, preventDefault: true }]),
  ];
}

export { IndentContext };
