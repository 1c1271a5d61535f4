#!/usr/bin/env bash
# Formats the tree's C and C++ code with its .clang-format, through Debian's
# clang-format 14 (the version the style is written for: another one formats
# some constructs differently).
#
# usage: scripts/format.sh [--check] [TREE]
#   (none)    formats every file in place
#   --check   changes nothing; lists the files whose formatting differs and
#             the command that fixes them, and fails if there are any
#   TREE      the git work tree to format (default: this one)
#
# The files are the tracked .c, .h, .cpp, .hpp and .cc files of TREE, except
# code that is not the project's own: third-party copies and generated
# files (the paths below).
set -euo pipefail
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
tree="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
clang_format="${CLANG_FORMAT:-clang-format-14}"
if ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: $clang_format is not installed (bash scripts/setup.sh format)" >&2
  exit 2
fi
if ! git -C "$tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format.sh: $tree is not a git work tree: the files formatted are its tracked ones" >&2
  exit 2
fi

# Not the project's own code: left as it comes.
excluded=(
  ':(exclude,glob)**/third_party/**'
  ':(exclude,glob)**/third-party/**'
  ':(exclude,glob)**/node_modules/**'
  ':(exclude,glob)**/generated/**'
)
files=()
while IFS= read -r -d '' file; do
  files+=("$file")
done < <(git -C "$tree" ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc' "${excluded[@]}")
if [ "${#files[@]}" -eq 0 ]; then
  echo "format.sh: $tree tracks no C or C++ file" >&2
  exit 2
fi
cd "$tree"

if [ "$check" -eq 0 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  echo "format.sh: formatted ${#files[@]} files"
  exit 0
fi

unformatted=()
for file in "${files[@]}"; do
  if ! "$clang_format" --style=file "$file" | cmp -s - "$file"; then
    unformatted+=("$file")
  fi
done
if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "format.sh: ${#unformatted[@]} of ${#files[@]} files are not formatted with .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "Fix them with: bash scripts/format.sh (or $clang_format -i ${unformatted[*]})" >&2
  exit 1
fi
echo "format.sh: ${#files[@]} files formatted with .clang-format"
