#!/usr/bin/env node
'use strict';
// Builds the extension's packages (.vsix) from this folder, with the
// packages pinned in package-lock.json (npm ci first):
//
//   node build.js --out DIR                                  universal: the setting or PATH
//   node build.js --out DIR --target linux-x64 --server BIN  with BIN inside as server/sqlindent-lsp
//   node build.js --out DIR --target win32-x64 --server BIN.exe --runner RUN
//                                                            with BIN.exe inside as server/sqlindent-lsp.exe;
//                                                            RUN runs it here (under Wine) to ask its version
//
// The extension is bundled into one file with esbuild, staged in
// DIR/stage-TARGET with its manifest, README, CHANGELOG and the tree's
// licence, and packed there by vsce.  Prints the path of the package made
// (and only that) on standard output.

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const here = __dirname;

function usage(message) {
  process.stderr.write(`build.js: ${message}\n` +
    'usage: node build.js --out DIR [--target TARGET --server PATH [--runner PATH]]\n');
  process.exit(2);
}

function parse(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    const value = argv[i + 1];
    if (!['--out', '--target', '--server', '--runner'].includes(name) || value === undefined) {
      usage(`unexpected argument ${name}`);
    }
    options[name.slice(2)] = value;
  }
  if (!options.out) {
    usage('--out is required');
  }
  if (Boolean(options.target) !== Boolean(options.server)) {
    usage('--target and --server go together: a platform package carries its server');
  }
  return options;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const manifest = JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8'));
  const out = path.resolve(options.out);
  const stage = path.join(out, `stage-${options.target || 'universal'}`);
  fs.rmSync(stage, { recursive: true, force: true });
  fs.mkdirSync(path.join(stage, 'dist'), { recursive: true });

  // The manifest without what only building needs.
  const staged = { ...manifest };
  delete staged.devDependencies;
  delete staged.scripts;
  delete staged.private;
  // What the package holds: the stage, whole.
  staged.files = ['dist', 'README.md', 'CHANGELOG.md', 'LICENSE', ...(options.server ? ['server'] : [])];
  fs.writeFileSync(path.join(stage, 'package.json'), JSON.stringify(staged, null, 2) + '\n');
  for (const file of ['README.md', 'CHANGELOG.md']) {
    fs.copyFileSync(path.join(here, file), path.join(stage, file));
  }
  fs.copyFileSync(path.join(here, '..', '..', 'LICENSE'), path.join(stage, 'LICENSE'));

  await require('esbuild').build({
    entryPoints: [path.join(here, 'extension.js')],
    outfile: path.join(stage, manifest.main),
    bundle: true,
    platform: 'node',
    format: 'cjs',
    target: 'node18',
    external: ['vscode'],
    minify: true,
    logLevel: 'warning',
  });

  if (options.server) {
    // The package's version is the server's: one release of the tree.
    const version = execFileSync(options.runner || options.server, ['--version'], { encoding: 'utf8' }).trim();
    if (version !== `sqlindent-lsp ${manifest.version}`) {
      throw new Error(`${options.server} says "${version}"; package.json has version ${manifest.version}`);
    }
    const name = options.target.startsWith('win32-') ? 'sqlindent-lsp.exe' : 'sqlindent-lsp';
    fs.mkdirSync(path.join(stage, 'server'));
    fs.copyFileSync(options.server, path.join(stage, 'server', name));
    fs.chmodSync(path.join(stage, 'server', name), 0o755);
  }

  const vsix = path.join(out, `${manifest.name}-${options.target ? options.target + '-' : ''}${manifest.version}.vsix`);
  const vsce = path.join(here, 'node_modules', '@vscode', 'vsce', 'vsce');
  const args = ['package', '--no-dependencies', '--out', vsix];
  if (options.target) {
    args.push('--target', options.target);
  }
  // vsce's report goes to standard error: standard output is the path alone.
  execFileSync(process.execPath, [vsce, ...args], { cwd: stage, stdio: ['ignore', process.stderr, 'inherit'] });
  process.stdout.write(vsix + '\n');
}

main().catch((error) => {
  process.stderr.write(`build.js: ${error.message || error}\n`);
  process.exit(1);
});
