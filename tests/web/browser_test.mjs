// Both editors in Chromium: generated procedures typed key by key from
// column 0, the text after every line what the engine gives typed text
// natively (web_oracle typed), in both rule sets; the whole procedure typed
// with no waits between keys; the editors' re-indent commands against
// sqlindent and the engine byte for byte; and the editors without the
// extension, which fail the same checks.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { procedure } from './generate.mjs';
import { root, sqlindent, reindentNative, typedNative } from './native.mjs';
import { serve, browser, open, text } from './browser.mjs';

const playground = path.join(root, process.env.SQLINDT1_WEB_OUT || 'build/web', 'playground');
const EDITORS = ['codemirror', 'monaco'];
const RULES = ['sql', 'host'];
const base = (rules) => ({ rules, indent: 4, tabWidth: 8, useTabs: false, throughBlankLines: false });
const query = (editor, s, extra = {}) => ({ editor, rules: s.rules, indent: s.indent, tabWidth: s.tabWidth,
  useTabs: s.useTabs ? 1 : 0, throughBlankLines: s.throughBlankLines ? 1 : 0, empty: 1, ...extra });

// Types `lines` line by line (Enter before each but the first); after each
// line the text must be the engine's typed text.
async function typeAndCheck(page, lines, s) {
  const expected = typedNative(lines, s);
  for (let k = 0; k < lines.length; ++k) {
    if (k > 0) await page.keyboard.press('Enter');
    await page.keyboard.type(lines[k]);
    const got = await text(page);
    assert.equal(got, expected[k], `after typing line ${k + 1} "${lines[k]}"`);
  }
}

function messy(seed, crlf) {
  const lines = procedure(seed, 30).map((line, k) => (line === '' ? '' : ['', '  ', '\t', ' \t '][k % 4] + line));
  return lines.join(crlf ? '\r\n' : '\n') + (crlf ? '\r\n' : '\n');
}

const FORMATS = [
  { name: 'spaces', settings: base('sql'), seed: 21, crlf: false },
  // CodeMirror has tabs as its indentUnit "\t": the step is then the tab width.
  { name: 'tabs, step 2', settings: { ...base('host'), indent: 2, tabWidth: 2, useTabs: true }, seed: 22, crlf: false },
  { name: 'step 2, tab width 4', settings: { ...base('sql'), indent: 2, tabWidth: 4 }, seed: 26, crlf: false },
  { name: 'CRLF', settings: base('host'), seed: 23, crlf: true },
  { name: 'through blank lines', settings: { ...base('host'), throughBlankLines: true }, seed: 24, crlf: false },
  { name: 'sql rules, tabs, CRLF', settings: { ...base('sql'), indent: 2, tabWidth: 2, useTabs: true }, seed: 25, crlf: true },
];

async function formatAndCheck(page, f) {
  const input = messy(f.seed, f.crlf);
  const expected = reindentNative(Buffer.from(input), f.settings).toString();
  const native = sqlindent(Buffer.from(input), f.settings);
  if (native !== null) assert.equal(native.toString(), expected, 'sqlindent and the engine');
  await page.evaluate((t) => window.playground.setText(t), input);
  await page.evaluate(() => window.playground.reindent());
  assert.equal(await text(page), expected, f.name);
}

describe('the editors in Chromium', () => {
  let server;
  let chrome;
  before(async () => {
    server = await serve(playground);
    chrome = await browser();
  });
  after(async () => {
    await chrome?.close();
    await server?.close();
  });

  for (const editor of EDITORS) {
    for (const rules of RULES) {
      it(`${editor}, ${rules} rules: typed key by key, every line as the engine types it`, async () => {
        const page = await open(chrome.context, server.url, query(editor, base(rules)));
        await typeAndCheck(page, procedure(rules === 'sql' ? 1 : 2, 24), base(rules));
        assert.deepEqual(page.errors, []);
        await page.close();
      });
    }

    it(`${editor}: typed with no waits between keys, exact at the end`, async () => {
      for (const rules of RULES) {
        const page = await open(chrome.context, server.url, query(editor, base(rules)));
        const lines = procedure(3, 40);
        await page.keyboard.type(lines.join('\n'), { delay: 0 });
        assert.equal(await text(page), typedNative(lines, base(rules)).at(-1), rules);
        await page.close();
      }
    });

    it(`${editor}: re-indent gives sqlindent's bytes (tabs, step 2, CRLF, non-ASCII, blank lines)`, async () => {
      for (const f of FORMATS) {
        const page = await open(chrome.context, server.url, query(editor, f.settings));
        await formatAndCheck(page, f);
        await page.close();
      }
    });

    it(`${editor} without the extension fails the same checks`, async () => {
      const page = await open(chrome.context, server.url, query(editor, base('sql'), { extension: 0 }));
      await assert.rejects(typeAndCheck(page, procedure(1, 24), base('sql')), /after typing line/);
      await page.close();
      const plain = await open(chrome.context, server.url, query(editor, FORMATS[0].settings, { extension: 0 }));
      await assert.rejects(formatAndCheck(plain, FORMATS[0]), /spaces/);
      await plain.close();
    });
  }
});
