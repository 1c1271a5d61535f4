// The web packages in Node: the JavaScript walk (each line placed through a
// document) and the whole-text re-indent against sqlindent and the engine
// natively; the errors of a module that does not load, a call before load()
// and settings of the wrong type; the packed tarballs installed into a
// scratch project, bundled with esbuild and run.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { procedure } from './generate.mjs';
import { root, sqlindent, reindentNative } from './native.mjs';

const out = path.join(root, process.env.SQLINDT1_WEB_OUT || 'build/web');
const web = await import(path.join(out, 'packages/sqlindent-web/index.js'));

// A badly indented text: tabs and spaces, CRLF lines, blank lines.
function messy(seed, crlf) {
  const lines = procedure(seed, 40).map((line, k) => (line === '' ? '' : ['', '  ', '\t', ' \t '][k % 4] + line));
  return lines.join(crlf ? '\r\n' : '\n') + (crlf ? '\r\n' : '\n');
}

const SETTINGS = [
  { rules: 'host', indent: 4, tabWidth: 8, useTabs: false, throughBlankLines: false, dialect: 'auto' },
  { rules: 'host', indent: 2, tabWidth: 4, useTabs: true, throughBlankLines: true, dialect: 'auto' },
  { rules: 'sql', indent: 4, tabWidth: 8, useTabs: false, throughBlankLines: false, dialect: 'auto' },
  { rules: 'sql', indent: 2, tabWidth: 4, useTabs: true, throughBlankLines: true, dialect: 'auto' },
];

describe('the engine in Node', () => {
  let engine;
  before(async () => {
    engine = await web.load();
  });

  it('the walk of a document and the whole-text re-indent give sqlindent\'s bytes', () => {
    for (const settings of SETTINGS) {
      for (let seed = 1; seed <= 12; ++seed) {
        const input = messy(seed, seed % 3 === 0);
        const expected = reindentNative(Buffer.from(input), settings).toString();
        const native = sqlindent(Buffer.from(input), settings);
        if (native !== null) assert.equal(native.toString(), expected, `sqlindent and the engine, seed ${seed}`);
        assert.equal(engine.reindent(input, settings), expected, `reindent, ${JSON.stringify(settings)} seed ${seed}`);
        // The walk: each non-empty line placed in turn under the lines above
        // as placed.
        const eol = input.includes('\r\n') ? '\r\n' : '\n';
        const lines = input.split(eol);
        const document = engine.document((i) => (i < lines.length ? lines[i] : null), settings);
        for (let i = 0; i < lines.length; ++i) {
          if (lines[i].length === 0) continue;
          const placed = document.place(i);
          if (placed !== lines[i]) {
            lines[i] = placed;
            document.changed(i);
          }
        }
        document.free();
        assert.equal(lines.join(eol), expected, `walk, ${JSON.stringify(settings)} seed ${seed}`);
      }
    }
  });

  it('bytes that are not UTF-8 come back as they were', () => {
    const input = Buffer.concat([Buffer.from('begin\r\n\tset s = \''), Buffer.from([0xe9, 0xff, 0x00]), Buffer.from('\';\r\n  end\r\nend')]);
    for (const settings of SETTINGS) {
      assert.deepEqual(Buffer.from(engine.reindentBytes(new Uint8Array(input), settings)), reindentNative(input, settings));
    }
  });

  it('settings: wrong types are refused with a TypeError naming the field, ranges with a RangeError', () => {
    for (const [field, value] of [['rules', 'SQL'], ['indent', '4'], ['indent', 2.5], ['tabWidth', null], ['useTabs', 1], ['throughBlankLines', 'yes'], ['dialect', 3]]) {
      assert.throws(() => engine.settings({ [field]: value }), (error) => error instanceof TypeError && error.message.includes(`settings.${field}`), `${field}: ${value}`);
      assert.throws(() => engine.reindent('begin\nend', { [field]: value }), TypeError);
    }
    assert.throws(() => engine.settings({ indnet: 4 }), /settings\.indnet is no setting/);
    assert.throws(() => engine.settings('host'), TypeError);
    assert.throws(() => engine.settings({ indent: 0 }), (error) => error instanceof RangeError && /indent/.test(error.message));
    assert.throws(() => engine.settings({ tabWidth: 1001 }), (error) => error instanceof RangeError && /tab/.test(error.message));
    assert.throws(() => engine.reindent(42), TypeError);
  });

  it('a document whose getLine fails says so', () => {
    const document = engine.document((i) => {
      if (i > 0) throw new Error('gone');
      return 'begin';
    });
    assert.throws(() => document.step(3, 'end'), /getLine failed: gone/);
    document.free();
    assert.throws(() => document.step(0, 'x'), /freed/);
  });
});

describe('loading', () => {
  it('the module imports only the document\'s line request', async () => {
    const module = await WebAssembly.compile(fs.readFileSync(path.join(out, 'packages/sqlindent-web/sqlindent.wasm')));
    assert.deepEqual(WebAssembly.Module.imports(module), [{ module: 'sqlindent', name: 'line', kind: 'function' }]);
  });


  it('a module that is not there, or not ours, rejects naming what is missing', async () => {
    await assert.rejects(web.load(new URL('file:///nonexistent/sqlindent.wasm')), /could not load the WebAssembly module from file:\/\/\/nonexistent\/sqlindent\.wasm: ENOENT/);
    // The smallest module there is: valid, exporting nothing.
    const empty = new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
    await assert.rejects(web.load(empty), /not sqlindent's WebAssembly module: it lacks memory, _initialize, web_alloc/);
    await assert.rejects(web.load(new Uint8Array([1, 2, 3])), /could not load the WebAssembly module from the bytes given/);
    // The module-level calls wait for the last load(), which failed.
    await assert.rejects(web.reindent('begin\nend'), /lacks|could not load/);
  });

  it('a call before load() rejects naming load()', () => {
    const fresh = path.join(out, 'packages/sqlindent-web/index.js');
    const code = `import(${JSON.stringify(fresh)}).then((m) => m.reindent('begin')).then(() => process.exit(3), (e) => { console.log(e.message); })`;
    const said = execFileSync(process.execPath, ['-e', code], { encoding: 'utf8' });
    assert.match(said, /reindent was called before load\(\): the WebAssembly module is not loaded \(await load\(\) first\)/);
  });
});

describe('the packages from npm pack', () => {
  it('install into a scratch project, bundle with esbuild and run', () => {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-web-'));
    try {
      const tarballs = fs.readdirSync(out).filter((name) => name.endsWith('.tgz')).map((name) => path.join(out, name));
      assert.equal(tarballs.length, 3);
      const lock = JSON.parse(fs.readFileSync(path.join(root, 'web/package-lock.json'), 'utf8'));
      const pinned = (name) => `${name}@${lock.packages[`node_modules/${name}`].version}`;
      fs.writeFileSync(path.join(scratch, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
      execFileSync('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error', ...tarballs,
        pinned('@codemirror/state'), pinned('@codemirror/view'), pinned('@codemirror/language')], { cwd: scratch, stdio: 'inherit' });
      for (const name of ['sqlindent-web', 'codemirror-sqlindent', 'monaco-sqlindent']) {
        const manifest = JSON.parse(fs.readFileSync(path.join(scratch, 'node_modules', name, 'package.json'), 'utf8'));
        assert.ok(manifest.exports['.'].types, `${name} exports its types`);
        assert.ok(fs.existsSync(path.join(scratch, 'node_modules', name, manifest.exports['.'].types)));
      }
      fs.writeFileSync(path.join(scratch, 'app.js'), `
import wasm from 'sqlindent-web/sqlindent.wasm';
import { load } from 'sqlindent-web';
import { sqlIndent } from 'codemirror-sqlindent';
import { EditorState } from '@codemirror/state';
import { indentUnit } from '@codemirror/language';
const engine = await load(new URL(wasm, import.meta.url));
let state = EditorState.create({ doc: 'begin\\n    set a = 1;\\n    en', extensions: [indentUnit.of('    '), sqlIndent(engine, { rules: 'host' })] });
state = state.update({ changes: { from: state.doc.length, insert: 'd' }, selection: { anchor: state.doc.length + 1 }, userEvent: 'input.type' }).state;
process.stdout.write(JSON.stringify({ reindented: engine.reindent(process.argv[2], { rules: 'host' }), typed: state.doc.toString() }));
`);
      const esbuild = createRequire(path.join(root, 'web/package.json'))('esbuild');
      esbuild.buildSync({ entryPoints: [path.join(scratch, 'app.js')], bundle: true, platform: 'node', format: 'esm',
        outdir: path.join(scratch, 'dist'), loader: { '.wasm': 'file' }, absWorkingDir: scratch, logLevel: 'warning' });
      fs.rmSync(path.join(scratch, 'node_modules'), { recursive: true });
      const input = messy(7, false);
      const result = JSON.parse(execFileSync(process.execPath, [path.join(scratch, 'dist/app.js'), input], { encoding: 'utf8' }));
      const settings = { ...SETTINGS[0] };
      assert.equal(result.reindented, reindentNative(Buffer.from(input), settings).toString());
      assert.equal(result.typed, 'begin\n    set a = 1;\nend');
    } finally {
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  });
});
