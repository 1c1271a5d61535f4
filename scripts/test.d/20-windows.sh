#!/usr/bin/env bash
# The 32-bit Windows plug-in: the workflow preset windows cross-builds
# sqlindt1.dll and its test host and runs the Windows tests with CTest: the
# DLL's tables, then the host under Wine in the code pages 932, 936, 949,
# 950 and 1252.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
cmake --workflow --preset windows
