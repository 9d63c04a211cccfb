#!/usr/bin/env bash
# The console path of a Windows build, under Wine on a pseudo-terminal
# (script), where Wine gives a program a console: the console tests of the
# test binary must pass there, not skip, and morven.exe must make its run
# on a sample board, drawn on the console, and end with 0.
#   console.sh PREFIX MORVEN_TESTS_EXE MORVEN_EXE MAKE_BOARD_EXE
set -euo pipefail
usage="usage: console.sh PREFIX MORVEN_TESTS_EXE MORVEN_EXE MAKE_BOARD_EXE"
prefix=${1:?$usage}
tests=${2:?$usage}
morven=${3:?$usage}
make_board=${4:?$usage}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# The pseudo-terminal is script's, whatever terminal (or none) the tests run
# from: named so that Wine's console draws on it the same way everywhere.
export TERM=xterm-256color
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

"$here/wine-run" "$prefix" "$make_board" board --users 20 </dev/null >/dev/null
(cd board &&
  script -qec "$here/wine-run $prefix $morven" ../run </dev/null >/dev/null) || {
  cat run
  exit 1
}
grep -q 'Morven version 1.00' run
grep -q 'Done!' run
[[ -s board/DATA/USERS.DBK ]]
