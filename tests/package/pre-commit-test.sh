#!/usr/bin/env bash
# usage: pre-commit-test.sh SOURCE_DIR SQLINDENT SCRATCH
#
# The hooks of SOURCE_DIR/.pre-commit-hooks.yaml in a real pre-commit run:
# a scratch project whose .pre-commit-config.yaml points at a hooks
# repository holding this tree's hook file, commits through the installed
# git hook with SQLINDENT's folder first on PATH.
# - a badly indented file: sqlindent-check fails the commit and names it;
# - the sqlindent hook re-indents it (the commit fails, as pre-commit does
#   when a hook changes a file), and the next commit passes;
# - a clean file passes both hooks;
# - a project of its own with the "repo: local" hook of docs/cli.md (for users of
#   the packages: nothing is fetched) fails a badly indented .sql file, and
#   with its files/types lines also .pkb and .pls files.
set -euo pipefail
source_dir=$1
sqlindent=$2
scratch=$3

rm -rf "$scratch"
mkdir -p "$scratch"
export PRE_COMMIT_HOME="$scratch/cache"
export PATH="$(dirname "$sqlindent"):$PATH"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.org
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.org

fail() { echo "pre-commit test: $*" >&2; exit 1; }

# The hooks repository: this tree's hook file as it stands (committed or not).
hooks="$scratch/hooks"
git init -q "$hooks"
cp "$source_dir/.pre-commit-hooks.yaml" "$hooks/"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -qm hooks
rev=$(git -C "$hooks" rev-parse HEAD)

# A project with both hooks in its configuration.
project="$scratch/project"
git init -q "$project"
cd "$project"
cat > .pre-commit-config.yaml <<CONFIG
repos:
  - repo: $hooks
    rev: $rev
    hooks:
      - id: sqlindent-check
      - id: sqlindent
CONFIG
git add .pre-commit-config.yaml
git commit -qm config
pre-commit install >/dev/null

bad=$'BEGIN\nIF x THEN\nCALL p();\n        END IF;\nEND\n'
good=$'BEGIN\n    IF x THEN\n        CALL p();\n    END IF;\nEND\n'

# A badly indented file fails the commit; sqlindent-check names it and the
# sqlindent hook rewrites it.
printf '%s' "$bad" > procs.sql
printf 'not sql\n        END IF;\n' > notes.txt
git add procs.sql notes.txt
if git commit -qm bad > "$scratch/bad.log" 2>&1; then
  cat "$scratch/bad.log"; fail "a badly indented file was committed"
fi
check_report=$(sed -n '/^sqlindent --check\.*Failed/,/^sqlindent\.\.\./p' "$scratch/bad.log")
grep -qx 'procs.sql' <<< "$check_report" && ! grep -q 'notes.txt' <<< "$check_report" \
  || { cat "$scratch/bad.log"; fail "sqlindent-check did not name procs.sql alone"; }
grep -q '^sqlindent\.*Failed' "$scratch/bad.log" \
  || { cat "$scratch/bad.log"; fail "the sqlindent hook did not report the change"; }
[ "$(cat procs.sql; echo x)" = "${good}x" ] || fail "sqlindent hook left: $(cat procs.sql)"
[ "$(cat notes.txt)" = $'not sql\n        END IF;' ] || fail "a file that is not SQL was changed"

# The fixed file passes both hooks.
git add procs.sql
git commit -qm fixed > "$scratch/fixed.log" 2>&1 || { cat "$scratch/fixed.log"; fail "the fixed file did not pass"; }

# A clean new file passes and is left byte for byte.
printf '%s' "$good" > clean.sql
git add clean.sql
git commit -qm clean > "$scratch/clean.log" 2>&1 || { cat "$scratch/clean.log"; fail "a clean file did not pass"; }
[ "$(cat clean.sql; echo x)" = "${good}x" ] || fail "a clean file was changed"
git diff --quiet HEAD || fail "the work tree differs from the last commit"

# The local hook, as docs/cli.md gives it; then with .pkb and .pls files.
local_project="$scratch/local"
git init -q "$local_project"
cd "$local_project"
local_hook='repos:
  - repo: local
    hooks:
      - id: sqlindent-check
        name: sqlindent --check
        entry: sqlindent --check
        language: system
        types: [sql]'
printf '%s\n' "$local_hook" > .pre-commit-config.yaml
git add .pre-commit-config.yaml
git commit -qm config
pre-commit install >/dev/null
printf '%s' "$bad" > procs.sql
printf '%s' "$bad" > body.pkb
git add procs.sql body.pkb
if git commit -qm bad > "$scratch/local.log" 2>&1; then
  cat "$scratch/local.log"; fail "the local hook let a badly indented file through"
fi
grep -qx 'procs.sql' "$scratch/local.log" && ! grep -q 'body.pkb' "$scratch/local.log" \
  || { cat "$scratch/local.log"; fail "the local hook did not name procs.sql alone"; }
git reset -q
rm procs.sql
sed 's/^        types: \[sql\]$/        files: '"'"'\\.(sql|pkb|pls)$'"'"'\n        types: [text]/' \
  <<< "$local_hook" > .pre-commit-config.yaml
grep -qF "files: '\.(sql|pkb|pls)\$'" .pre-commit-config.yaml || fail "no files line: $(cat .pre-commit-config.yaml)"
printf '%s' "$bad" > spec.pls
printf 'not sql\n        END IF;\n' > notes.txt
git add .pre-commit-config.yaml body.pkb spec.pls notes.txt
if git commit -qm bad > "$scratch/pkb.log" 2>&1; then
  cat "$scratch/pkb.log"; fail "the local hook let badly indented .pkb and .pls files through"
fi
grep -qx 'body.pkb' "$scratch/pkb.log" && grep -qx 'spec.pls' "$scratch/pkb.log" \
  && ! grep -q 'notes.txt' "$scratch/pkb.log" \
  || { cat "$scratch/pkb.log"; fail "the local hook did not name body.pkb and spec.pls alone"; }
echo "pre-commit: both hooks behave, and the local hook with .sql, .pkb and .pls files"
