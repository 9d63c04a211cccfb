#!/usr/bin/env bash
# End-to-end runs of the DOS build under DOSBox 0.74, against the Linux
# build's result on the same board:
#   e2e.sh BUILD_DIR LINUX_DIR DPMI_HOST
# BUILD_DIR holds morven.exe; LINUX_DIR morven and make_board built for this
# host; DPMI_HOST the DPMI host MORVEN.EXE is run with (HDPMI32.EXE or
# CWSDPMI.EXE). Both boards are made by the Linux make_board. MORVEN.EXE
# runs from the board's directory in a batch file, its standard output
# redirected to a file (so the screen is plain text there), and a ladder
# of IF ERRORLEVEL reads its exit code; the Linux build runs with no
# terminal, in C.UTF-8 and without TZ, on the same day. Every file they
# leave must be the same to the byte, and so must the screen they end with
# up to the exit code's line, and the exit code.
set -euo pipefail
build=$(cd "${1:?usage: e2e.sh BUILD_DIR LINUX_DIR DPMI_HOST}" && pwd)
linux=$(cd "${2:?usage: e2e.sh BUILD_DIR LINUX_DIR DPMI_HOST}" && pwd)
dpmi=$(realpath "${3:?usage: e2e.sh BUILD_DIR LINUX_DIR DPMI_HOST}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/own_tmp.sh"
source "$here/ladder.sh"
scratch=$build/e2e
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cp "$build/morven.exe" MORVEN.EXE
host=$(basename "$dpmi")
host=${host^^}
cp "$dpmi" "$host"
ladder_bat >LADDER.BAT

# dos NAME [SETUP] [ARGS...]: MORVEN.EXE ARGS in C:\BOARD, after the batch
# line SETUP (a SET, say), with its DPMI host loaded unless NAME starts
# with "nodpmi"; standard output to NAME.OUT, the exit code into NAME.COD.
dos() {
  local name=$1 setup=${2:-}
  shift 2 || shift $#
  {
    printf '@echo off\r\n'
    [[ $name == nodpmi* ]] || dpmi_line "$host"
    [[ -z $setup ]] || printf '%s\r\n' "$setup"
    printf 'cd \\BOARD\r\n'
    printf 'C:\\MORVEN.EXE %s > C:\\%s.OUT\r\n' "$*" "${name^^}"
    printf 'call C:\\LADDER.BAT C:\\%s.COD\r\n' "${name^^}"
    printf 'cd \\\r\n'
  } >RUN.BAT
  rm -f "${name^^}.COD"
  "$here/dosbox-run" . RUN.BAT || fail "$name: DOSBox ended with $?"
  [[ -s ${name^^}.COD ]] || fail "$name: the batch wrote no exit code"
}

# The code of the DOS run NAME.
dos_code() { tr -d '\r\n ' <"${1^^}.COD" 2>/dev/null || echo none; }

# The Linux program's /tmp, where it keeps dosemu2's lock roots: one of the
# scratch directory's where a mount namespace can be had (the superuser),
# so that no run leaves a root in the machine's /tmp, nor meets one there.
own_tmp_in "$scratch"
on_linux() {
  env -u TZ LANG=C.UTF-8 PATH=/usr/bin:/bin setsid -w "${own_tmp[@]}" "$@"
}

# The screen a plain-text run ends with: each line as it stands after its
# last carriage return, up to a failed run's exit-code line.
screen() { sed 's/.*\r//' "$1" | sed '/Exit code is/q'; }

# boards ARGS...: make_board ARGS in linux/ and BOARD/ (the DOS board).
boards() {
  rm -rf linux BOARD
  "$linux/make_board" linux "$@" >/dev/null
  "$linux/make_board" BOARD "$@" >/dev/null
}

# run NAME EXPECTED [SETUP [ARGS...]]: Morven ARGS on both boards,
# everything compared; SETUP is the DOS batch's line for the environment
# (the Linux run gets the same variable, with the board's host path).
run() {
  local name=$1 expected=$2 setup=${3:-} code=0
  shift 2
  shift || true
  local env=()
  if [[ $setup =~ ^SET\ ([A-Z]+)=(.*)$ ]]; then
    env=("${BASH_REMATCH[1]}=$PWD/linux/${BASH_REMATCH[2]#C:\\BOARD\\}")
  fi
  (cd linux && on_linux env "${env[@]}" "$linux/morven" "$@" </dev/null \
    >"../$name.linux.out" 2>&1) || code=$?
  [[ $code == "$expected" ]] || fail "$name: Linux exit code $code, not $expected"
  dos "$name" "$setup" "$@"
  [[ $(dos_code "$name") == "$expected" ]] ||
    fail "$name: exit code $(dos_code "$name"), not $expected"
  diff -r linux BOARD || fail "$name: the boards differ after the runs"
  diff <(screen "$name.linux.out") <(screen "${name^^}.OUT") ||
    fail "$name: the screens differ"
}

# A whole run: every address corrected, backup, log and messages.
boards --users 300 --seed 7
cp BOARD/DATA/USERS.DAT users.made
run full 0
grep -q '^Done!' <(screen FULL.OUT) || fail "full: no Done!"
[[ -s BOARD/DATA/USERS.DBK && -s BOARD/LOGS/MORVEN.LOG ]] ||
  fail "full: no backup or log"
cmp -s users.made BOARD/DATA/USERS.DAT && fail "full: nothing corrected"

# The undo of that run: the board as it was made, the run's result kept in
# USERS.UBK.
cp BOARD/DATA/USERS.DAT users.corrected
run undo 0 "" --undo
cmp -s users.made BOARD/DATA/USERS.DAT || fail "undo: USERS.DAT not put back"
cmp -s users.corrected BOARD/DATA/USERS.UBK || fail "undo: no USERS.UBK"

# A dry run: the same lines on standard output (the screen is on the
# console), and nothing written.
boards --users 300 --seed 7
rm -rf board.before && cp -r BOARD board.before
(cd linux && on_linux "$linux/morven" --dry-run </dev/null >../dry.linux.out \
  2>/dev/null) || fail "dry: the Linux run failed"
dos dry "" --dry-run
[[ $(dos_code dry) == 0 ]] || fail "dry: exit code $(dos_code dry), not 0"
cmp -s dry.linux.out DRY.OUT || fail "dry: the lines differ"
grep -q '^Dry run: 300 users read, ' DRY.OUT || fail "dry: no summary"
diff -r board.before BOARD >/dev/null || fail "dry: the board changed"

# 100: no CONFIG.TG in the directory, along PATH or through TELEGARD.
rm -rf linux BOARD
mkdir linux BOARD
run noconfig 100

# 101: TELEGARD names a directory without CONFIG.TG.
run telegard 101 'SET TELEGARD=C:\BOARD\NOWHERE'

# 103: a CONFIG.TG of Telegard 3.00.
boards --users 3
for board in linux BOARD; do
  printf '\000\003' | dd of=$board/CONFIG.TG bs=1 count=2 conv=notrunc 2>/dev/null
done
run version 103

# 104: a USERS.DAT with no record.
boards --users 3
for board in linux BOARD; do : >$board/DATA/USERS.DAT; done
run empty 104

# 105: no USERS.DAT (after the retry window).
boards --users 3
rm linux/DATA/USERS.DAT BOARD/DATA/USERS.DAT
run missing 105

# 106: a USERS.DAT whose length is no whole number of records.
boards --users 2
for board in linux BOARD; do printf x >>$board/DATA/USERS.DAT; done
run corrupt 106

# 110: a directory where the backup goes.
boards --users 3
mkdir linux/DATA/USERS.DBK BOARD/DATA/USERS.DBK
run backup 110

# 111: an option Morven does not know (the message is on standard error:
# the console, under DOS).
boards --users 3
dos usage "" --frobnicate
[[ $(dos_code usage) == 111 ]] || fail "usage: exit code $(dos_code usage), not 111"

# 113: an undo with no USERS.DBK.
boards --users 3
run nobackup 113 "" --undo

# 108: a read-only USERS.DAT (after the retry window). DOSBox opens what
# its own user may open: the run is made as nobody's where DOSBox runs as
# the superuser, who may write any file.
boards --users 3
chmod a-w BOARD/DATA/USERS.DAT
if ((EUID == 0)); then
  chmod -R a+rwX . && chmod a-w BOARD/DATA/USERS.DAT
  setpriv --reuid=65534 --regid=65534 --clear-groups -- \
    bash -c "$(declare -f dos dpmi_line fail); here='$here' host='$host' failures=0; dos readonly ''" ||
    fail "readonly: the run as nobody failed"
else
  dos readonly ""
fi
[[ $(dos_code readonly) == 108 ]] ||
  fail "readonly: exit code $(dos_code readonly), not 108"

# 210: no DPMI host loaded: the loader stub's load error, which is none of
# Morven's codes.
boards --users 3
rm -rf board.before && cp -r BOARD board.before
dos nodpmi ""
[[ $(dos_code nodpmi) == 210 ]] ||
  fail "nodpmi: exit code $(dos_code nodpmi), not 210"
grep -q 'Load error: no DPMI' NODPMI.OUT || fail "nodpmi: no load error shown"
diff -r board.before BOARD >/dev/null || fail "nodpmi: the board changed"

((failures == 0)) || exit 1
echo "All runs the same on both hosts; every exit code seen by IF ERRORLEVEL."
