#!/usr/bin/env bash
# The Windows leg, from a fresh build/windows: morven.exe, make_board.exe and
# the tests cross-compiled with MinGW-w64 (GoogleTest built from Debian's
# source), the tests run under Wine on the leg's own prefix, and the ZIP
# made. It is `cmake --workflow --preset windows`, exactly.
source "$(dirname "$0")/common.sh"

need x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix wine \
  wineserver groff
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need /usr/src/googletest

rm -rf build/windows
cmake --workflow --preset windows

# The ZIP's texts, as a Windows sysop reads them in Notepad: plain ASCII,
# every line ended by CR LF, no overstrike left by the manual's formatter.
for text in README.TXT MORVEN.TXT LICENSE.TXT; do
  file=build/windows/$text
  [[ -s $file ]] || fail "$text was not made"
  ! LC_ALL=C grep -q $'[^\t\r -~]' "$file" ||
    fail "$text holds a byte that is no printable ASCII"
  ! LC_ALL=C grep -qv $'\r$' "$file" || fail "$text has a line without CR LF"
done
grep -q 'IF ERRORLEVEL 111 GOTO FAILED' build/windows/README.TXT ||
  fail "README.TXT lacks the batch file"
