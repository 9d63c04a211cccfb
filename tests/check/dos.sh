#!/usr/bin/env bash
# The DOS leg, from a fresh tree of its own, BUILD_DIR/msdos: MORVEN.EXE and
# the portable tests
# cross-compiled with an installed DJGPP toolchain (GoogleTest built from
# Debian's source), the tests and the end-to-end runs made under DOSBox
# 0.74 with a DPMI host, and the ZIP made: the steps of `cmake --workflow
# --preset dos` in that tree, with the toolchain and the DPMI host found
# here, so that a developer's own build/dos is never touched.
# The toolchain and the DPMI host are not Debian's: where they are not
# installed (on PATH, or in /opt/djgpp/bin and /opt/dpmi) the leg says so
# in one line and is skipped, in CI too.
#   dos.sh BUILD_DIR
source "$(dirname "$0")/common.sh"

build=${1:?usage: dos.sh BUILD_DIR}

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

# This check's own tree, made by it alone: it starts afresh each time.
tree=$build/msdos
rm -rf "$tree"
cmake --preset dos -B "$tree" -DMORVEN_DJGPP_CXX="$djgpp" \
  -DMORVEN_DPMI_HOST="$dpmi" >/dev/null
cmake --build "$tree"
ctest --test-dir "$tree" --output-on-failure --parallel 2
(cd "$tree" && cpack -G ZIP)

# The ZIP's texts, as a DOS sysop reads them: every line ended by CR LF, no
# overstrike left by the manual's formatter, the batch file in it.
for text in README.TXT MORVEN.TXT LICENSE.TXT EVENT.BAT; do
  file=$tree/$text
  [[ -s $file ]] || fail "$text was not made"
  ! LC_ALL=C grep -qv $'\r$' "$file" || fail "$text has a line without CR LF"
  ! LC_ALL=C grep -q $'\x08' "$file" || fail "$text holds an overstrike"
done
grep -q 'IF ERRORLEVEL 202 GOTO NOTRUN' "$tree/EVENT.BAT" ||
  fail "EVENT.BAT lacks the ladder"
