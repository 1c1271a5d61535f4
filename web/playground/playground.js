// The playground: CodeMirror 6 or Monaco with sqlindent's indentation, the
// settings from the form (kept in the page's address, so that a link or a
// reload gives the same editor).  `?extension=0` shows the editor without
// it.  window.playground is what the tests and the benchmark drive.
import { load } from 'sqlindent-web';
import { sqlIndent, reindentDocument } from 'codemirror-sqlindent';
import { register } from 'monaco-sqlindent';
import { EditorView, basicSetup } from 'codemirror';
import { EditorState, Compartment } from '@codemirror/state';
import { indentUnit } from '@codemirror/language';
import * as monaco from 'monaco-editor/editor/editor.api.js';
import 'monaco-editor/languages/definitions/sql/register.js';
// Format Document and Format Selection (Shift+Alt+F, Ctrl+K Ctrl+F).
import 'monaco-editor/editor/contrib/format/browser/formatActions.js';

const SAMPLE = `create procedure raise_salaries(in pct int)
begin
declare done int default 0;
declare id int;
if pct > 10 then
set pct = 10;
elseif pct < 0 then
set pct = 0;
else
set pct = pct;
end if;
while done = 0 do
update staff set salary = salary * (100 + pct) / 100 where staff_id = id;
set done = 1;
end while;
end
`;

const started = performance.now();
const params = new URLSearchParams(location.search);
const form = document.getElementById('settings');
const status = document.getElementById('status');
const host = document.getElementById('editor');

const choice = {
  editor: params.get('editor') === 'monaco' ? 'monaco' : 'codemirror',
  rules: params.get('rules') === 'host' ? 'host' : 'sql',
  indent: Number(params.get('indent') ?? 4),
  tabWidth: Number(params.get('tabWidth') ?? 8),
  useTabs: params.get('useTabs') === '1',
  throughBlankLines: params.get('throughBlankLines') === '1',
  extension: params.get('extension') !== '0',
};
for (const [name, value] of Object.entries(choice)) {
  const field = form.elements[name];
  if (!field) continue;
  if (field.type === 'checkbox') field.checked = value;
  else field.value = String(value);
}
form.addEventListener('change', () => {
  const next = new URLSearchParams(params);
  for (const field of form.elements) {
    if (!field.name) continue;
    next.set(field.name, field.type === 'checkbox' ? (field.checked ? '1' : '0') : field.value);
  }
  sessionStorage.setItem('sqlindent-playground-text', api.text());
  location.search = next.toString();
});

const initial = params.has('empty') ? '' : sessionStorage.getItem('sqlindent-playground-text') ?? SAMPLE;
const rules = { rules: choice.rules, throughBlankLines: choice.throughBlankLines };
const api = { choice, text: () => '', setText: () => {}, reindent: () => {}, focus: () => {} };
window.playground = api;

async function codemirror(engine) {
  const unit = choice.useTabs ? '\t' : ' '.repeat(choice.indent);
  const lineBreak = new Compartment();
  const separator = (text) => EditorState.lineSeparator.of(text.includes('\r\n') ? '\r\n' : '\n');
  const extensions = [
    lineBreak.of(separator(initial)),
    basicSetup,
    indentUnit.of(unit),
    EditorState.tabSize.of(choice.useTabs ? choice.indent : choice.tabWidth),
  ];
  if (engine) extensions.push(sqlIndent(engine, rules));
  const view = new EditorView({ parent: host, state: EditorState.create({ doc: initial, extensions }) });
  api.view = view;
  api.text = () => view.state.doc.toString();
  // A text with CRLF lines keeps them (CodeMirror's lineSeparator).
  api.setText = (text) => view.dispatch({
    changes: { from: 0, to: view.state.doc.length, insert: text },
    effects: lineBreak.reconfigure(separator(text)),
  });
  api.reindent = () => (engine ? reindentDocument(view) : false);
  api.focus = () => view.focus();
}

async function monacoEditor(engine) {
  self.MonacoEnvironment = { getWorker: () => new Worker(new URL('./editor.worker.js', import.meta.url), { type: 'module' }) };
  if (engine) api.registration = register(monaco, { engine, ...rules });
  const model = monaco.editor.createModel(initial, 'sql');
  // Monaco's editor pushes its own tabSize onto the model it is made with.
  const indentation = () => model.updateOptions({ tabSize: choice.tabWidth, indentSize: choice.indent, insertSpaces: !choice.useTabs });
  const editor = monaco.editor.create(host, {
    model,
    automaticLayout: true,
    detectIndentation: false,
    minimap: { enabled: false },
    quickSuggestions: false,
    suggestOnTriggerCharacters: false,
    wordBasedSuggestions: 'off',
    acceptSuggestionOnEnter: 'off',
    autoClosingBrackets: 'never',
    autoClosingQuotes: 'never',
  });
  indentation();
  api.editor = editor;
  api.monaco = monaco;
  api.text = () => model.getValue();
  api.setText = (text) => {
    model.setValue(text);
    model.setEOL(text.includes('\r\n') ? monaco.editor.EndOfLineSequence.CRLF : monaco.editor.EndOfLineSequence.LF);
    indentation();
  };
  api.reindent = () => editor.getAction('editor.action.formatDocument').run();
  api.focus = () => editor.focus();
}

api.ready = (async () => {
  const engine = choice.extension ? await load() : null;
  api.engine = engine;
  await (choice.editor === 'monaco' ? monacoEditor(engine) : codemirror(engine));
  api.loadMs = performance.now() - started;
  status.textContent = `${choice.editor}${engine ? '' : ' without sqlindent'} ready in ${api.loadMs.toFixed(0)} ms`;
  document.getElementById('reindent').addEventListener('click', () => api.reindent());
  return api.loadMs;
})().catch((error) => {
  status.textContent = error.message;
  throw error;
});
