// sqlindent's rules in WebAssembly: the module built from the engine's C
// interface (reindent/rules.h) and the library, with a JavaScript face.
// Every decision (where a line goes, whether a typed character moves it,
// the whole-text re-indent) is the module's; this file moves text in and
// out of its memory and checks what callers pass.

const RULES = ['sql', 'host'];
const DIALECTS = ['auto', 'mysql', 'db2', 'postgres', 'oracle', 'tsql'];
const SETTINGS = {
  rules: 'one of "sql", "host"',
  indent: 'an integer',
  tabWidth: 'an integer',
  useTabs: 'a boolean',
  throughBlankLines: 'a boolean',
  dialect: `one of ${DIALECTS.map((name) => `"${name}"`).join(', ')}`,
};
const EXPORTS = [
  'memory', '_initialize', 'web_alloc', 'web_free', 'web_options_default', 'web_options_check',
  'web_document_new', 'web_document_free', 'web_document_changed', 'web_line_space',
  'web_document_step', 'web_document_typed', 'web_document_type', 'web_reindent',
];
const RESULTS = {
  1: 'the settings are out of range',
  2: 'a line is longer than 2147483647 bytes',
  3: 'the WebAssembly module is out of memory',
  4: 'the document did not give a line that was asked for',
  5: 'the output could not be written',
};
const OPTIONS_SIZE = 24;
const STEP_SIZE = 24;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function describe(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (value === null || typeof value !== 'object') return String(value);
  return Array.isArray(value) ? 'an array' : 'an object';
}

function fieldError(field, value) {
  return new TypeError(`sqlindent: settings.${field} must be ${SETTINGS[field]}, not ${describe(value)}`);
}

// The settings with `changes` applied, their types checked.  Ranges are the
// module's to check (web_options_check).
function merge(base, changes) {
  if (changes === undefined || changes === null) return base;
  if (typeof changes !== 'object' || Array.isArray(changes)) {
    throw new TypeError(`sqlindent: settings must be an object, not ${describe(changes)}`);
  }
  const merged = { ...base };
  for (const [field, value] of Object.entries(changes)) {
    if (value === undefined) continue;
    switch (field) {
      case 'rules':
        if (!RULES.includes(value)) throw fieldError(field, value);
        break;
      case 'dialect':
        if (!DIALECTS.includes(value)) throw fieldError(field, value);
        break;
      case 'indent':
      case 'tabWidth':
        if (!Number.isInteger(value)) throw fieldError(field, value);
        break;
      case 'useTabs':
      case 'throughBlankLines':
        if (typeof value !== 'boolean') throw fieldError(field, value);
        break;
      default:
        throw new TypeError(`sqlindent: settings.${field} is no setting (settings: ${Object.keys(SETTINGS).join(', ')})`);
    }
    merged[field] = value;
  }
  return Object.freeze(merged);
}

function defaultSource() {
  return new URL('./sqlindent.wasm', import.meta.url);
}

async function readSource(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    if (!source.ok) throw new Error(`HTTP ${source.status} ${source.statusText}`.trim());
    return WebAssembly.compile(await source.arrayBuffer());
  }
  const url = source instanceof URL ? source : new URL(String(source), globalThis.location?.href ?? import.meta.url);
  if (url.protocol === 'file:') {
    // Node (file: URLs have no fetch there); a name bundlers for the browser
    // leave alone.
    const fsModule = 'node:fs/promises';
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ fsModule);
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status} ${response.statusText}`.trim());
  return WebAssembly.compile(await response.arrayBuffer());
}

function where(source) {
  if (source instanceof WebAssembly.Module) return 'the WebAssembly.Module given';
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return 'the bytes given';
  if (typeof Response !== 'undefined' && source instanceof Response) return `the response from ${source.url || 'fetch'}`;
  return String(source);
}

class Engine {
  #exports;
  #documents = new Map();
  #nextId = 1;
  #broken = null;
  #defaults;
  #options = 0;
  #step = 0;
  #result = 0;
  // Scratch input of the calls, grown as needed: two strings at once.
  #scratch = [{ at: 0, size: 0 }, { at: 0, size: 0 }];

  constructor(instance) {
    this.#exports = instance.exports;
    this.#exports._initialize();
    this.#options = this.#exports.web_alloc(OPTIONS_SIZE + STEP_SIZE + 16);
    if (this.#options === 0) throw new Error('sqlindent: the WebAssembly module has no memory for its settings');
    this.#step = this.#options + OPTIONS_SIZE;
    this.#result = this.#step + STEP_SIZE;
    this.#exports.web_options_default(this.#options);
    const words = this.#words(this.#options, 6);
    this.#defaults = Object.freeze({
      rules: RULES[words[0]],
      indent: words[1],
      tabWidth: words[2],
      useTabs: words[3] !== 0,
      throughBlankLines: words[4] !== 0,
      dialect: DIALECTS[words[5]],
    });
  }

  // The module's default settings.
  get defaults() {
    return this.#defaults;
  }

  // The default settings with `changes` applied, checked: a TypeError names
  // a field of the wrong type, a RangeError one out of range.
  settings(changes) {
    const settings = merge(this.#defaults, changes);
    this.#call(() => this.#setOptions(settings));
    return settings;
  }

  // Re-indents a whole text as sqlindent does; `text` is a string.
  reindent(text, settings) {
    if (typeof text !== 'string') throw new TypeError(`sqlindent: reindent takes a string, not ${describe(text)}`);
    return decoder.decode(this.reindentBytes(encoder.encode(text), settings));
  }

  // Re-indents the bytes of a whole text as sqlindent does: every byte kept
  // but the leading white space of lines, LF and CRLF as they are.
  reindentBytes(bytes, settings) {
    if (!(bytes instanceof Uint8Array)) throw new TypeError(`sqlindent: reindentBytes takes a Uint8Array, not ${describe(bytes)}`);
    const merged = merge(this.#defaults, settings);
    return this.#call(() => {
      this.#setOptions(merged);
      const input = this.#put(0, bytes);
      const status = this.#exports.web_reindent(this.#options, input, bytes.length, this.#result);
      this.#check(status);
      const [at, size] = this.#words(this.#result, 3);
      const output = new Uint8Array(this.#exports.memory.buffer, at, size).slice();
      this.#exports.web_free(at);
      return output;
    });
  }

  // Where `line` goes under `above` (the line just above it, or under
  // throughBlankLines the nearest non-empty one), as the first line below
  // `above` in a text: the line with its leading white space as placed.
  indentLine(above, line, settings) {
    const document = this.document((index) => (index === 0 ? above : index === 1 ? line : null), settings);
    try {
      return document.place(1, line);
    } finally {
      document.free();
    }
  }

  // A document the caller holds: `getLine(index)` gives its line `index`
  // (0-based) as a string without its terminator, or null past the end.
  // The module remembers what the lines above each line leave; tell it with
  // changed(first) when lines from `first` on changed, came or went.
  document(getLine, settings) {
    if (typeof getLine !== 'function') {
      throw new TypeError(`sqlindent: document takes a function giving line i of the text, not ${describe(getLine)}`);
    }
    return new Document(this, getLine, this.settings(settings));
  }

  // What the Document objects call.
  _open(document) {
    return this.#call(() => {
      const id = this.#nextId++;
      const handle = this.#exports.web_document_new(id);
      if (handle === 0) throw new Error(RESULTS[3]);
      this.#documents.set(id, document);
      return { id, handle };
    });
  }

  _close(id, handle) {
    this.#documents.delete(id);
    if (!this.#broken) this.#exports.web_document_free(handle);
  }

  _changed(handle, first) {
    this.#call(() => this.#exports.web_document_changed(handle, Math.max(0, Math.min(first, 0x7fffffff))));
  }

  _step(handle, settings, index, line) {
    return this.#call(() => {
      this.#setOptions(settings);
      const bytes = encoder.encode(line);
      const at = this.#put(0, bytes);
      this.#check(this.#exports.web_document_step(handle, this.#options, index, at, bytes.length, this.#step));
      return this.#stepOf(bytes, line);
    });
  }

  // The step in the module's six words, for `line` (its `bytes`).
  #stepOf(bytes, line) {
    const [startBytes, oldWhite, tabs, spaces, width, changed] = this.#words(this.#step, 6);
    // What comes before the white space (a byte order mark) in the
    // string's units; the white space is ASCII, so its bytes are units.
    // A line left as it is keeps its own.
    const start = startBytes === 0 ? 0 : decoder.decode(bytes.subarray(0, startBytes)).length;
    const white = changed === 1 ? '\t'.repeat(tabs) + ' '.repeat(spaces) : line.slice(start, start + oldWhite);
    return { start, oldWhite, white, width, changed: changed === 1 };
  }

  _type(handle, settings, index, before, line) {
    return this.#call(() => {
      this.#setOptions(settings);
      const beforeBytes = encoder.encode(before);
      const lineBytes = encoder.encode(line);
      const b = this.#put(0, beforeBytes);
      const l = this.#put(1, lineBytes);
      this.#check(this.#exports.web_document_type(handle, this.#options, index, b, beforeBytes.length, l,
        lineBytes.length, this.#step));
      const step = this.#stepOf(lineBytes, line);
      return step.changed ? step : null;
    });
  }

  _typed(handle, settings, index, before, line) {
    return this.#call(() => {
      this.#setOptions(settings);
      const beforeBytes = encoder.encode(before);
      const lineBytes = encoder.encode(line);
      const b = this.#put(0, beforeBytes);
      const l = this.#put(1, lineBytes);
      return this.#exports.web_document_typed(handle, this.#options, index, b, beforeBytes.length, l, lineBytes.length) === 1;
    });
  }

  // The module's line request: line `index` of document `id`, written where
  // the module gives room for it.
  _line(id, index) {
    const document = this.#documents.get(id);
    let text;
    try {
      text = document?.getLine(index);
    } catch (error) {
      document.failure = error;
      return -1;
    }
    if (typeof text !== 'string') return -1;
    const room = text.length * 3;
    const at = this.#exports.web_line_space(document.handle, room);
    if (at === 0) return -1;
    const { written } = encoder.encodeInto(text, new Uint8Array(this.#exports.memory.buffer, at, room));
    return written;
  }

  #call(work) {
    if (this.#broken) throw this.#broken;
    try {
      return work();
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError) {
        this.#broken = new Error(`sqlindent: the WebAssembly module stopped (${error.message}): it ran out of memory; load it again`);
        throw this.#broken;
      }
      throw error;
    }
  }

  #check(status) {
    if (status === 0) return;
    if (status === 1) {
      const reason = this.#exports.web_options_check(this.#options);
      throw new RangeError(`sqlindent: ${reason ? this.#string(reason) : RESULTS[1]}`);
    }
    throw new Error(`sqlindent: ${RESULTS[status] ?? `the module answered ${status}`}`);
  }

  #setOptions(settings) {
    const view = new Int32Array(this.#exports.memory.buffer, this.#options, 6);
    view[0] = RULES.indexOf(settings.rules);
    view[1] = settings.indent;
    view[2] = settings.tabWidth;
    view[3] = settings.useTabs ? 1 : 0;
    view[4] = settings.throughBlankLines ? 1 : 0;
    view[5] = DIALECTS.indexOf(settings.dialect);
    const reason = this.#exports.web_options_check(this.#options);
    if (reason !== 0) throw new RangeError(`sqlindent: settings out of range: ${this.#string(reason)}`);
  }

  // Copies `bytes` into scratch block `slot` of the module's memory.
  #put(slot, bytes) {
    const scratch = this.#scratch[slot];
    if (bytes.length > scratch.size) {
      if (scratch.at !== 0) this.#exports.web_free(scratch.at);
      const size = Math.max(256, 2 ** Math.ceil(Math.log2(bytes.length)));
      scratch.at = this.#exports.web_alloc(size);
      scratch.size = scratch.at === 0 ? 0 : size;
      if (scratch.at === 0) throw new Error(`sqlindent: ${RESULTS[3]}`);
    }
    new Uint8Array(this.#exports.memory.buffer, scratch.at, bytes.length).set(bytes);
    return scratch.at;
  }

  #words(at, count) {
    return Array.from(new Int32Array(this.#exports.memory.buffer, at, count));
  }

  #string(at) {
    const bytes = new Uint8Array(this.#exports.memory.buffer, at);
    return decoder.decode(bytes.subarray(0, bytes.indexOf(0)));
  }
}

const finalizer = typeof FinalizationRegistry === 'function'
  ? new FinalizationRegistry(({ engine, id, handle }) => engine._close(id, handle))
  : null;

class Document {
  #engine;
  #id;
  #settings;
  #freed = false;

  constructor(engine, getLine, settings) {
    this.#engine = engine;
    this.getLine = getLine;
    this.#settings = settings;
    const { id, handle } = engine._open(this);
    this.#id = id;
    this.handle = handle;
    finalizer?.register(this, { engine, id, handle }, this);
  }

  get settings() {
    return this.#settings;
  }

  // New settings: every line is placed anew under them.
  set settings(changes) {
    this.#settings = this.#engine.settings({ ...this.#settings, ...changes });
    this.changed(0);
  }

  // Lines from `first` (0-based) on changed, came or went.
  changed(first) {
    this.#live();
    this.#engine._changed(this.handle, first);
  }

  // Where line `index` goes, its text being `line` (as it stands, or as it
  // is about to be), under the lines above as they stand:
  // { start, oldWhite, white, width, changed }: the leading white space
  // from `start` (1 after a byte order mark on the first line, else 0),
  // `oldWhite` long, is to become `white`.
  step(index, line = this.#lineAt(index)) {
    this.#live();
    return this.#ask(() => this.#engine._step(this.handle, this.#settings, this.#index(index), line));
  }

  // The line placed: `line` with its leading white space as step gives it.
  place(index, line = this.#lineAt(index)) {
    const { start, oldWhite, white } = this.step(index, line);
    return line.slice(0, start) + white + line.slice(start + oldWhite);
  }

  // A character typed into line `index` (or deleted from it), which was
  // `before` and is `line` now: the step it moves to at once, or null when
  // it stays.  Use this rather than typed() and step(): a line being typed
  // is judged as one being typed.
  type(index, before, line) {
    this.#live();
    return this.#ask(() => this.#engine._type(this.handle, this.#settings, this.#index(index), String(before), String(line)));
  }

  // Whether a character typed into line `index` (or deleted from it), which
  // was `before` and is `line` now, is to move it at once.
  typed(index, before, line) {
    this.#live();
    return this.#ask(() => this.#engine._typed(this.handle, this.#settings, this.#index(index), String(before), String(line)));
  }

  free() {
    if (this.#freed) return;
    this.#freed = true;
    finalizer?.unregister(this);
    this.#engine._close(this.#id, this.handle);
  }

  #ask(work) {
    this.failure = undefined;
    try {
      return work();
    } catch (error) {
      if (this.failure !== undefined) {
        throw new Error(`sqlindent: the document's getLine failed: ${this.failure?.message ?? this.failure}`, { cause: this.failure });
      }
      throw error;
    }
  }

  #lineAt(index) {
    const line = this.getLine(index);
    if (typeof line !== 'string') throw new RangeError(`sqlindent: the document has no line ${index}`);
    return line;
  }

  #index(index) {
    if (!Number.isInteger(index) || index < 0 || index > 0x7fffffff) {
      throw new RangeError(`sqlindent: a line index is an integer from 0, not ${describe(index)}`);
    }
    return index;
  }

  #live() {
    if (this.#freed) throw new Error('sqlindent: the document was freed');
  }
}

let loading = null;

// Loads and starts the module: from `source` (a URL, a path relative to the
// page, a Response, the module's bytes or a compiled WebAssembly.Module),
// by default the sqlindent.wasm beside this file.  Rejects with the place it
// looked and what went wrong.
export async function load(source = defaultSource()) {
  const promise = (async () => {
    let module;
    try {
      module = await readSource(source);
    } catch (error) {
      throw new Error(`sqlindent: could not load the WebAssembly module from ${where(source)}: ${error?.message ?? error}`, { cause: error });
    }
    const missing = EXPORTS.filter((name) => !WebAssembly.Module.exports(module).some((entry) => entry.name === name));
    if (missing.length > 0) {
      throw new Error(`sqlindent: ${where(source)} is not sqlindent's WebAssembly module: it lacks ${missing.join(', ')}`);
    }
    let engine;
    const instance = await WebAssembly.instantiate(module, {
      sqlindent: { line: (id, index) => engine._line(id, index) },
    }).catch((error) => {
      throw new Error(`sqlindent: the WebAssembly module from ${where(source)} does not start: ${error?.message ?? error}`, { cause: error });
    });
    engine = new Engine(instance);
    return engine;
  })();
  loading = promise;
  return promise;
}

// The engine of the last load(), for the calls below.
async function ready(what) {
  if (loading === null) {
    throw new Error(`sqlindent: ${what} was called before load(): the WebAssembly module is not loaded (await load() first)`);
  }
  return loading;
}

// The engine's calls, for who holds no engine: each waits for the last
// load() and rejects when there was none or it failed.
export async function reindent(text, settings) {
  return (await ready('reindent')).reindent(text, settings);
}

export async function reindentBytes(bytes, settings) {
  return (await ready('reindentBytes')).reindentBytes(bytes, settings);
}

export async function indentLine(above, line, settings) {
  return (await ready('indentLine')).indentLine(above, line, settings);
}

export { Engine, Document };
