#!/usr/bin/env bash
# The C and C++ code is formatted with the tree's .clang-format
# (scripts/format.sh --check: on failure it lists the files and the command
# that fixes them), after the check's own test on a tree of its own
# (tests/format).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
bash tests/format/check-test.sh
bash scripts/format.sh --check
