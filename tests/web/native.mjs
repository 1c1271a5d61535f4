// The native side the web tests compare with: sqlindent (the program) and
// web_oracle (tests/web/oracle.cpp: the engine's C interface natively).
import { execFileSync, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.join(root, 'build', process.env.SQLINDT1_PRESET || 'default');
export const SQLINDENT = process.env.SQLINDENT || path.join(build, 'sqlindent/sqlindent');
export const ORACLE = process.env.SQLINDT1_WEB_ORACLE || path.join(build, 'tests/web/web_oracle');

const flags = (s) => [s.rules, String(s.indent), String(s.tabWidth), s.useTabs ? '1' : '0', s.throughBlankLines ? '1' : '0'];

// Whether this sqlindent chooses its rule set (--rules); without it, it
// gives the host rules.
const sqlindentRules = spawnSync(SQLINDENT, ['--rules', 'sql'], { input: '' }).status === 0;

// sqlindent's output for `input` (a Buffer or string) under `settings`, or
// null when this sqlindent cannot give that rule set.
export function sqlindent(input, s) {
  if (!sqlindentRules && s.rules !== 'host') return null;
  const args = ['--indent', String(s.indent), '--tab-width', String(s.tabWidth), s.useTabs ? '--use-tabs' : '--use-spaces'];
  if (s.throughBlankLines) args.push('--through-blank-lines');
  if (sqlindentRules) args.push('--rules', s.rules);
  return execFileSync(SQLINDENT, args, { input, cwd: '/' });
}

export function reindentNative(input, s) {
  return execFileSync(ORACLE, ['reindent', ...flags(s)], { input });
}

// The text after each line when `lines` are typed key by key.
export function typedNative(lines, s) {
  const out = execFileSync(ORACLE, ['typed', ...flags(s)], { input: lines.join('\n') + '\n', encoding: 'utf8' });
  return out.split('\0').slice(0, lines.length);
}
