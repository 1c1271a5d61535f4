// The web packages measured: the module's size, page load to ready, the
// latency of a typed key on a 10,000-line document in each editor, and the
// whole-document re-indent in the page against native sqlindent.
//
//   node bench/web.mjs [--rounds N]
//
// Needs build/web (bash scripts/test.sh web, or web/build.mjs) and
// build/default's sqlindent.  The playground is served from 127.0.0.1 and
// shown in Debian's Chromium (headless).  A key is measured in the page,
// from the editor's handling of it to its return, with the engine's typing
// decision and, where it moves the line, the step: Enter on a line in the
// middle of the document, then "end if;" typed (its "d" moves the line),
// ROUNDS times over.  Medians over the page loads and percentiles over the
// keys; nothing is asserted but that the editors end with sqlindent's text.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { procedure } from '../tests/web/generate.mjs';
import { root, SQLINDENT } from '../tests/web/native.mjs';
import { serve, browser, open } from '../tests/web/browser.mjs';

const rounds = Number(process.argv[process.argv.indexOf('--rounds') + 1] || 40) || 40;
const out = path.join(root, 'build/web');
const wasm = fs.readFileSync(path.join(out, 'packages/sqlindent-web/sqlindent.wasm'));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

// A document of 10,000 lines: generated procedures one after the other.
const lines = [];
for (let seed = 1; lines.length < 10000; ++seed) lines.push(...procedure(seed, 200));
lines.length = 10000;
const settings = { rules: 'sql', indent: 4, tabWidth: 8, useTabs: false, throughBlankLines: false };
const flat = lines.join('\n') + '\n';

// Native sqlindent on the same text, as a process (median of 9).
const nativeMs = [];
for (let k = 0; k < 9; ++k) {
  const start = process.hrtime.bigint();
  execFileSync(SQLINDENT, ['--rules', 'sql', '--indent', '4'], { input: flat, cwd: '/' });
  nativeMs.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const placed = execFileSync(SQLINDENT, ['--rules', 'sql', '--indent', '4'], { input: flat, cwd: '/' }).toString();

const server = await serve(path.join(out, 'playground'));
const chrome = await browser();
const results = {};
try {
  for (const editor of ['codemirror', 'monaco']) {
    const loads = [];
    for (let k = 0; k < 5; ++k) {
      const page = await open(chrome.context, server.url, { editor, rules: 'sql', empty: 1 });
      loads.push(await page.evaluate(() => window.playground.ready.then(() => performance.now())));
      await page.close();
    }
    const page = await open(chrome.context, server.url, { editor, rules: 'sql', empty: 1 });
    await page.evaluate((t) => window.playground.setText(t), flat);
    const reindent = await page.evaluate(async ({ text, s }) => {
      const times = [];
      for (let k = 0; k < 9; ++k) {
        const start = performance.now();
        window.playground.engine.reindent(text, s);
        times.push(performance.now() - start);
      }
      const start = performance.now();
      await window.playground.reindent();
      const command = performance.now() - start;
      return { engine: times.sort((a, b) => a - b)[4], command };
    }, { text: flat, s: settings });
    const same = (await page.evaluate(() => window.playground.text())) === placed;
    const keys = await page.evaluate(({ editor: which, rounds: n }) => {
      const p = window.playground;
      const times = [];
      const typed = '\nend if;';
      for (let r = 0; r < n; ++r) {
        const lineNumber = 5000 + r * 3;
        for (const ch of typed) {
          let start;
          if (which === 'codemirror') {
            const view = p.view;
            const line = view.state.doc.line(lineNumber + (ch === '\n' ? 0 : 1));
            const at = ch === '\n' ? line.to : view.state.selection.main.head;
            start = performance.now();
            if (ch === '\n') {
              view.dispatch(view.state.update({ changes: { from: at, insert: '\n' }, selection: { anchor: at + 1 }, userEvent: 'input' }));
            } else {
              view.dispatch(view.state.update({ changes: { from: at, insert: ch }, selection: { anchor: at + 1 }, userEvent: 'input.type' }));
            }
          } else {
            const editor = p.editor;
            if (ch === '\n') {
              const model = editor.getModel();
              editor.setPosition({ lineNumber, column: model.getLineMaxColumn(lineNumber) });
            }
            start = performance.now();
            editor.trigger('keyboard', 'type', { text: ch });
          }
          times.push(performance.now() - start);
        }
      }
      return times;
    }, { editor, rounds });
    await page.close();
    results[editor] = { load: median(loads), p50: percentile(keys, 0.5), p99: percentile(keys, 0.99), keys: keys.length, reindent, same };
  }
} finally {
  await chrome.close();
  await server.close();
}

const f = (ms) => `${ms.toFixed(2)} ms`;
console.log(`module: ${wasm.length} bytes (${zlib.gzipSync(wasm).length} gzipped); native sqlindent on 10,000 lines: ${f(median(nativeMs))} (a process)`);
console.log('| editor | load to ready | key p50 | key p99 | keys | engine re-indent | re-indent command | engine / native | text as sqlindent |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const [editor, r] of Object.entries(results)) {
  console.log(`| ${editor} | ${f(r.load)} | ${f(r.p50)} | ${f(r.p99)} | ${r.keys} | ${f(r.reindent.engine)} | ${f(r.reindent.command)} | ${(r.reindent.engine / median(nativeMs)).toFixed(2)} | ${r.same ? 'yes' : 'NO'} |`);
}
if (!Object.values(results).every((r) => r.same)) process.exit(1);
