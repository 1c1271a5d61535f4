// The playground (build/web/playground) served from 127.0.0.1 and shown in
// Debian's Chromium driven by playwright-core, with fresh browser folders.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { root } from './native.mjs';
export { serve } from '../../web/serve.mjs';

const { chromium } = createRequire(path.join(root, 'web/package.json'))('playwright-core');

function chromiumPath() {
  if (process.env.SQLINDT1_CHROMIUM) return process.env.SQLINDT1_CHROMIUM;
  for (const directory of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(directory, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no chromium on PATH (set SQLINDT1_CHROMIUM)');
}

// Chromium with a new empty profile and nothing that reaches the network.
export async function browser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sqlindent-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the playground with `query` and waits until its editor is ready;
// a page error fails the test.
export async function open(context, url, query) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${url}?${new URLSearchParams(query)}`);
  await page.evaluate(() => window.playground.ready);
  await page.evaluate(() => window.playground.focus());
  page.errors = errors;
  return page;
}

export const text = (page) => page.evaluate(() => window.playground.text());
