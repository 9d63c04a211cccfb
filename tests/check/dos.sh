#!/usr/bin/env bash
# The DOS leg, from a fresh build/dos: MORVEN.EXE and the portable tests
# cross-compiled with an installed DJGPP toolchain (GoogleTest built from
# Debian's source), the tests and the end-to-end runs made under DOSBox
# 0.74 with a DPMI host: the steps of `cmake --workflow --preset dos`, with
# the toolchain and the DPMI host found here.
# The toolchain and the DPMI host are not Debian's: where they are not
# installed (on PATH, or in /opt/djgpp/bin and /opt/dpmi) the leg says so
# in one line and is skipped, in CI too.
source "$(dirname "$0")/common.sh"

djgpp=$(command -v i586-pc-msdosdjgpp-g++ || true)
[[ -n $djgpp || ! -x /opt/djgpp/bin/i586-pc-msdosdjgpp-g++ ]] ||
  djgpp=/opt/djgpp/bin/i586-pc-msdosdjgpp-g++
dpmi=
for dir in ${PATH//:/ } /opt/dpmi /opt/djgpp/bin; do
  for name in HDPMI32.EXE hdpmi32.exe CWSDPMI.EXE cwsdpmi.exe; do
    [[ -z $dpmi && -f $dir/$name ]] && dpmi=$dir/$name
  done
done
if [[ -z $djgpp || -z $dpmi ]]; then
  missing="DPMI host (HDPMI32.EXE or CWSDPMI.EXE)"
  [[ -n $djgpp ]] || missing="DJGPP toolchain (i586-pc-msdosdjgpp-g++)"
  echo "DOS leg skipped: no $missing installed (see CONTRIBUTING)" >&2
  skipping=yes
  exit 77
fi
need dosbox
[[ -f /usr/src/googletest/CMakeLists.txt ]] || need /usr/src/googletest

rm -rf build/dos
cmake --preset dos -DMORVEN_DJGPP_CXX="$djgpp" -DMORVEN_DPMI_HOST="$dpmi" >/dev/null
cmake --build --preset dos
ctest --preset dos
cpack --preset dos
