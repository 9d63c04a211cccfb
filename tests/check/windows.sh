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
