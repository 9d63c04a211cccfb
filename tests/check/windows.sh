#!/usr/bin/env bash
# The Windows leg, from a fresh tree of its own, BUILD_DIR/windows: morven.exe,
# make_board.exe and the tests cross-compiled with MinGW-w64 (GoogleTest
# built from Debian's source), the tests run under Wine on the leg's own
# prefix, and the ZIP made. It is the steps of `cmake --workflow --preset
# windows` (the windows presets) in that tree, so that a developer's own
# build/windows is never touched.
#   windows.sh BUILD_DIR
source "$(dirname "$0")/common.sh"

build=${1:?usage: windows.sh BUILD_DIR}
need x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-gcc-posix wine \
  wineserver groff
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need /usr/src/googletest

# This check's own tree, made by it alone: it starts afresh each time.
tree=$build/windows
rm -rf "$tree"
cmake --preset windows -B "$tree"
cmake --build "$tree"
ctest --test-dir "$tree" --output-on-failure --parallel 8
(cd "$tree" && cpack -G ZIP)

# The ZIP's texts, as a Windows sysop reads them in Notepad: plain ASCII,
# every line ended by CR LF, no overstrike left by the manual's formatter.
for text in README.TXT MORVEN.TXT LICENSE.TXT; do
  file=$tree/$text
  [[ -s $file ]] || fail "$text was not made"
  ! LC_ALL=C grep -q $'[^\t\r -~]' "$file" ||
    fail "$text holds a byte that is no printable ASCII"
  ! LC_ALL=C grep -qv $'\r$' "$file" || fail "$text has a line without CR LF"
done
grep -q 'IF ERRORLEVEL 111 GOTO FAILED' "$tree/README.TXT" ||
  fail "README.TXT lacks the batch file"
