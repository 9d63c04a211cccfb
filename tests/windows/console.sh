#!/usr/bin/env bash
# The console path of a Windows build: the console tests of the test binary
# run under Wine on a pseudo-terminal (script), where Wine gives the program
# a console; they must pass there, not skip.
#   console.sh PREFIX MORVEN_TESTS_EXE
set -euo pipefail
prefix=${1:?usage: console.sh PREFIX MORVEN_TESTS_EXE}
tests=${2:?usage: console.sh PREFIX MORVEN_TESTS_EXE}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# The report is read rather than the screen, which the console fills with
# its own escape sequences.
script -qec "$here/wine-run $prefix $tests --gtest_color=no \
  --gtest_filter=Win32ConsoleTest.* --gtest_output=xml:console.xml" \
  typescript </dev/null >/dev/null || {
  cat typescript
  exit 1
}
cat console.xml
grep -q 'result="completed"' console.xml
! grep -q 'result="skipped"' console.xml
