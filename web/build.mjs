// Makes the web packages and the playground from the WebAssembly module:
//   node web/build.mjs --wasm build/wasm/web/sqlindent.wasm --out build/web
// gives OUT/packages/<name>/ (the packages with the module inside),
// OUT/<name>-<version>.tgz (npm pack of each) and OUT/playground/ (static
// files: the page, its bundle with both editors, the module).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
export const PACKAGES = ['sqlindent-web', 'codemirror-sqlindent', 'monaco-sqlindent'];

// Bundles `entries` (esbuild's entryPoints: a page's scripts) into `outdir` with esbuild, the web
// packages taken from `packages` (OUT/packages) and the editors from
// web/node_modules; the module is copied beside the bundle, where
// sqlindent-web looks for it.
export async function bundle(entries, outdir, packages) {
  const esbuild = require('esbuild');
  fs.mkdirSync(outdir, { recursive: true });
  const alias = Object.fromEntries(PACKAGES.map((name) => [name, path.resolve(packages, name, 'index.js')]));
  await esbuild.build({
    entryPoints: entries,
    bundle: true,
    format: 'esm',
    outdir,
    minify: true,
    alias,
    nodePaths: [path.join(here, 'node_modules')],
    loader: { '.ttf': 'file' },
    logLevel: 'warning',
  });
  fs.copyFileSync(path.join(packages, 'sqlindent-web', 'sqlindent.wasm'), path.join(outdir, 'sqlindent.wasm'));
}

export function makePackages(wasm, out) {
  const packages = path.join(out, 'packages');
  fs.rmSync(packages, { recursive: true, force: true });
  const tarballs = [];
  for (const name of PACKAGES) {
    const to = path.join(packages, name);
    fs.cpSync(path.join(here, 'packages', name), to, { recursive: true });
    if (name === 'sqlindent-web') fs.copyFileSync(wasm, path.join(to, 'sqlindent.wasm'));
    const packed = execFileSync('npm', ['pack', '--silent', '--pack-destination', path.resolve(out)], { cwd: to, encoding: 'utf8' });
    tarballs.push(path.join(out, packed.trim().split('\n').pop()));
  }
  return { packages, tarballs };
}

async function main() {
  const args = process.argv.slice(2);
  const option = (name) => {
    const at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.length) throw new Error(`build.mjs: ${name} is missing (usage: node web/build.mjs --wasm MODULE --out FOLDER)`);
    return args[at + 1];
  };
  const wasm = option('--wasm');
  const out = option('--out');
  if (!fs.existsSync(wasm)) throw new Error(`build.mjs: no module at ${wasm} (cmake --preset wasm && cmake --build --preset wasm)`);
  const { packages, tarballs } = makePackages(wasm, out);
  const playground = path.join(out, 'playground');
  fs.rmSync(playground, { recursive: true, force: true });
  // Monaco's editor worker (its formatting goes through it), beside the page.
  await bundle({ playground: path.join(here, 'playground', 'playground.js'),
    'editor.worker': path.join(here, 'node_modules/monaco-editor/esm/vs/editor/editor.worker.js') }, playground, packages);
  fs.copyFileSync(path.join(here, 'playground', 'index.html'), path.join(playground, 'index.html'));
  for (const tarball of tarballs) console.log(tarball);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}
