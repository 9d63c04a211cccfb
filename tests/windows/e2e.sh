#!/usr/bin/env bash
# End-to-end runs of the Windows build under Wine, against the Linux build's
# result on the same board:
#   e2e.sh PREFIX BUILD_DIR LINUX_DIR
# BUILD_DIR holds morven.exe, make_board.exe and morven_holder.exe; LINUX_DIR
# morven and make_board built for this host. Both programs run from the
# board's directory as a batch file runs them, with no terminal (so the
# screen is standard output, a pipe here), in C.UTF-8 and without TZ, on the
# same day: every file they leave must be the same to the byte, and so must
# the screen they end with and the exit code. The run with USERS.DAT held
# by another process is the Windows build's alone, its holder being one.
set -euo pipefail
prefix=${1:?usage: e2e.sh PREFIX BUILD_DIR LINUX_DIR}
build=${2:?usage: e2e.sh PREFIX BUILD_DIR LINUX_DIR}
linux=${3:?usage: e2e.sh PREFIX BUILD_DIR LINUX_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/own_tmp.sh"
scratch=$build/e2e
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect_code WHAT CODE EXPECTED FILE...: fails with "WHAT CODE, not
# EXPECTED" when a run's exit code is not the one expected, and shows the
# end of what the run wrote (FILE...): where the program never ran (Wine's
# own failure, say), only that says why.
expect_code() {
  local what=$1 code=$2 expected=$3 file
  shift 3
  [[ $code == "$expected" ]] && return 0
  fail "$what $code, not $expected"
  for file in "$@"; do
    echo "--- the end of $file:" >&2
    tail -c 2000 "$file" | cat -v >&2 || true
    echo >&2
  done
}

on_windows() { "$here/wine-run" "$prefix" "$@"; }

# wine_failed CODE FILE...: whether Wine itself ended a Windows run before
# its program wrote a word: exit code 1 (Wine's own fatal errors end so, and
# Morven never does), a line of Wine's ("wine: ...", "wine client error:
# ...") in what the run wrote (FILE...), and no banner of Morven's.
wine_failed() {
  local code=$1
  shift
  [[ $code == 1 ]] && grep -qs '^wine\( client error\)\{0,1\}:' "$@" &&
    ! grep -qs 'Morven version' "$@"
}

# windows_run OUT ERR PROGRAM ARGS...: PROGRAM under Wine from the current
# directory, standard input the null device, standard output to OUT and
# standard error to ERR ("": beside standard output); its exit status. A
# run that Wine ended before the program ran (wine_failed) is made once
# more, and says so with Wine's words: it tells nothing of the program,
# which a second such failure still fails on.
windows_run() {
  local out=$1 err=$2 code try
  shift 2
  for try in 1 2; do
    code=0
    if [[ -n $err ]]; then
      on_windows "$@" </dev/null >"$out" 2>"$err" || code=$?
    else
      on_windows "$@" </dev/null >"$out" 2>&1 || code=$?
    fi
    ((try == 1)) && wine_failed "$code" "$out" ${err:+"$err"} || break
    echo "NOTE: Wine did not run $1: $(grep -hs '^wine' "$out" ${err:+"$err"} |
      head -n 1); run once more" >&2
  done
  return "$code"
}
# The Linux program's /tmp, where it keeps dosemu2's lock roots: one of the
# scratch directory's where a mount namespace can be had (the superuser),
# so that no run leaves a root in the machine's /tmp, nor meets one there.
own_tmp_in "$scratch"
on_linux() {
  env -u TZ LANG=C.UTF-8 PATH=/usr/bin:/bin setsid -w "${own_tmp[@]}" "$@"
}

# The screen a plain-text run ends with: each line as it stands after its
# last carriage return.
final_screen() { sed 's/.*\r//' "$1"; }

# The same up to a failed run's exit-code line, and what follows that line
# (the host path, which each host writes its own way, wrapped at 80
# columns) as one line.
screen_to_exit_line() { final_screen "$1" | sed '/Exit code is/q'; }
path_line() { final_screen "$1" | sed '1,/Exit code is/d' | tr -d '\n'; }

# windows_path DIR: DIR of the scratch directory as Windows programs under
# Wine see it.
windows_path() { echo "Z:$PWD/$1" | tr / '\\'; }

# make_board ARGS... in linux/ and windows/, by each host's own make_board;
# the two boards must be the same.
boards() {
  rm -rf linux windows
  "$linux/make_board" linux "$@" >/dev/null
  on_windows "$build/make_board.exe" windows "$@" </dev/null >/dev/null
  diff -r linux windows >/dev/null || fail "make_board.exe $* made another board"
}

# run NAME EXPECTED_CODE [ARGS...]: Morven ARGS on both boards, everything
# compared.
run() {
  local name=$1 expected=$2 code
  shift 2
  code=0
  (cd linux &&
    on_linux "$linux/morven" "$@" </dev/null >"../$name.linux.out" 2>&1) ||
    code=$?
  expect_code "$name: Linux exit code" "$code" "$expected" "$name.linux.out"
  code=0
  (cd windows && windows_run "../$name.windows.out" "" "$build/morven.exe" "$@") ||
    code=$?
  expect_code "$name: exit code" "$code" "$expected" "$name.windows.out"
  diff -r linux windows || fail "$name: the boards differ after the runs"
  diff <(screen_to_exit_line "$name.linux.out") \
    <(screen_to_exit_line "$name.windows.out") ||
    fail "$name: the screens differ"
}

# expect_path_line NAME PREFIX FILE SUFFIX [INDENT]: the line naming the
# host path is INDENT (seven spaces unless given), PREFIX, each board's own
# directory (with FILE below it, when given, in that host's separators),
# then SUFFIX.
expect_path_line() {
  local name=$1 prefix=$2 file=$3 suffix=$4 indent=${5-       } linux_dir
  local windows_dir
  linux_dir=$PWD/linux${file:+/$file}
  windows_dir=$(windows_path windows)${file:+\\${file//\//\\}}
  [[ $(path_line "$name.linux.out") == "$indent$prefix$linux_dir$suffix" ]] ||
    fail "$name: the Linux path line is $(path_line "$name.linux.out")"
  [[ $(path_line "$name.windows.out") == "$indent$prefix$windows_dir$suffix" ]] ||
    fail "$name: the path line is $(path_line "$name.windows.out")"
}

# A whole run: every address corrected, backup, log and messages.
boards --users 300 --seed 7
cp windows/DATA/USERS.DAT users.made
run full 0
grep -q '^Done!' <(final_screen full.windows.out) || fail "full: no Done!"
[[ -s windows/DATA/USERS.DBK && -s windows/LOGS/MORVEN.LOG ]] ||
  fail "full: no backup or log"

# The undo of that run: the board as it was made, the run's result kept in
# USERS.UBK.
cp windows/DATA/USERS.DAT users.corrected
run undo 0 --undo
cmp -s users.made windows/DATA/USERS.DAT || fail "undo: USERS.DAT not put back"
cmp -s users.corrected windows/DATA/USERS.UBK || fail "undo: no USERS.UBK"
grep -q ' fields put back\.$' <(final_screen undo.windows.out) ||
  fail "undo: no count of the fields put back"

# 100: no CONFIG.TG along the path or through TELEGARD.
rm -rf linux windows
mkdir linux windows
run no-config 100
expect_path_line no-config "Looked for CONFIG.TG in " "" \
  " and along PATH; TELEGARD is not set"

# TELEGARD read once, as a DOS program reads it: one that the board's code
# page cannot write is said to be so (not "empty"), and quotes only group,
# as in PATH.
code=0
(cd windows && TELEGARD='M:\BBS€' windows_run ../telegard.windows.out "" \
  "$build/morven.exe") || code=$?
expect_code "telegard: exit code" "$code" 100 telegard.windows.out
unwritable="TELEGARD names a directory the board's code page cannot write"
[[ $(path_line telegard.windows.out) == *"; $unwritable" ]] ||
  fail "telegard: the path line is $(path_line telegard.windows.out)"
boards --users 3 --prefix "$(windows_path windows)\\"
mkdir elsewhere
quoted="\"$(windows_path windows)\""
code=0
(cd elsewhere &&
  TELEGARD=$quoted windows_run ../quoted.windows.out "" "$build/morven.exe") ||
  code=$?
expect_code "quoted TELEGARD: exit code" "$code" 0 quoted.windows.out
rmdir elsewhere

# 103: a CONFIG.TG of Telegard 3.00.
boards --users 3
for board in linux windows; do
  printf '\000\003' | dd of=$board/CONFIG.TG bs=1 count=2 conv=notrunc 2>/dev/null
done
run version 103
expect_path_line version "Host path: " CONFIG.TG ""

# 106: a USERS.DAT whose length is no whole number of records.
boards --users 2
for board in linux windows; do printf x >>$board/DATA/USERS.DAT; done
run corrupt 106
# A warning's lines stand under its text, as its exit-code line does.
expect_path_line corrupt "Host path: " DATA/USERS.DAT "" "         "

# 105: USERS.DAT held shut by another process for the whole window.
boards --users 3
cp windows/DATA/USERS.DAT users.before
mkfifo hold.in
on_windows "$build/morven_holder.exe" 0x8014 'windows\DATA\USERS.DAT' \
  <hold.in >hold.out &
holder=$!
exec 9>hold.in
for _ in $(seq 100); do [[ -s hold.out ]] && break; sleep 0.1; done
[[ $(cat hold.out) == 1 ]] || fail "held: the holder could not open USERS.DAT"
code=0
(cd windows && windows_run ../held.windows.out "" "$build/morven.exe") ||
  code=$?
exec 9>&-
wait $holder
expect_code "held: exit code" "$code" 105 held.windows.out
cmp -s users.before windows/DATA/USERS.DAT || fail "held: USERS.DAT changed"
[[ ! -e windows/DATA/USERS.DBK ]] || fail "held: a backup was made"
[[ $(tail -c 13 windows/LOGS/MORVEN.LOG) == $'Error #105.\r' ]] ||
  fail "held: the log does not end in Error #105."

# 105 at once: a data directory on a drive letter that names no drive does
# not appear by waiting (three windows, 32 seconds, before), and the line
# under the host path says so.
rm -rf windows
on_windows "$build/make_board.exe" windows --users 3 --prefix 'Q:\BBS\' \
  </dev/null >/dev/null
started=$SECONDS
code=0
(cd windows && windows_run ../nodrive.windows.out "" "$build/morven.exe") ||
  code=$?
expect_code "no drive: exit code" "$code" 105 nodrive.windows.out
((SECONDS - started < 10)) || fail "no drive: the run waited"
final_screen nodrive.windows.out | grep -qx '       No such drive: Q:' ||
  fail "no drive: no line for the drive"

# A dry run: the same lines on standard output, the screen on standard
# error (there is no terminal), and nothing written.
boards --users 300 --seed 7
cp -r windows windows.before
code=0
(cd linux && on_linux "$linux/morven" --dry-run </dev/null \
  >../dry.linux.out 2>../dry.linux.err) || code=$?
expect_code "dry: Linux exit code" "$code" 0 dry.linux.out dry.linux.err
code=0
(cd windows && windows_run ../dry.windows.out ../dry.windows.err \
  "$build/morven.exe" --dry-run) || code=$?
expect_code "dry: exit code" "$code" 0 dry.windows.out dry.windows.err
# Standard output ends its lines in CR LF on Windows, as the log does.
crlf() { sed 's/$/\r/' "$1"; }
cmp -s <(crlf dry.linux.out) dry.windows.out || fail "dry: the lines differ"
grep -q '^Dry run: 300 users read, ' dry.windows.out || fail "dry: no summary"
grep -q 'Processing user 300 of 300\.' dry.windows.err ||
  fail "dry: the screen is not on standard error"
diff -r windows.before windows >/dev/null || fail "dry: the board changed"

# --help into a file: the Linux text, in CR LF.
(cd linux && on_linux "$linux/morven" --help >../help.linux.out) ||
  fail "help: the Linux run failed"
code=0
windows_run help.windows.out help.windows.err "$build/morven.exe" --help ||
  code=$?
expect_code "help: exit code" "$code" 0 help.windows.out help.windows.err
cmp -s <(crlf help.linux.out) help.windows.out ||
  fail "help: not the Linux text in CR LF"

# stalled_run ERR ARGS...: morven.exe ARGS in windows/, standard error to
# ERR and standard output to screen.fifo, a FIFO already full, as a pipe
# whose reader has stalled; its process in $stalled. We keep the FIFO's
# only reader, on descriptor 8, until drain.
stalled_run() {
  local err=$1
  shift
  rm -f screen.fifo
  mkfifo screen.fifo
  exec 8<>screen.fifo
  head -c 65536 /dev/zero >&8
  (cd windows && exec "$here/wine-run" "$prefix" "$build/morven.exe" "$@" \
    </dev/null >../screen.fifo 2>"$err" 8>&-) &
  stalled=$!
}

# drain NAME [ERR]: reads the FIFO into screen.out (the filler first) and
# waits for the stalled run, which must end with 0. The drain's end is opened
# before ours is closed: the FIFO never lacks a reader, which would fail
# Morven's writes.
drain() {
  local code=0 drainer
  exec 7<screen.fifo 8>&-
  cat <&7 >screen.out 7<&- &
  drainer=$!
  exec 7<&-
  wait $stalled || code=$?
  wait $drainer
  expect_code "$1: exit code" "$code" 0 screen.out ${2:+"$2"}
}

# A screen nobody reads. The run does all its work all the same, files
# closed, and only then waits for the screen; once the reader drains it,
# the run ends with 0.
boards --users 300 --seed 7
(cd linux && on_linux "$linux/morven" </dev/null >/dev/null 2>&1) ||
  fail "stalled: the Linux run failed"
stalled_run /dev/null
for _ in $(seq 300); do diff -r linux windows >/dev/null && break; sleep 0.1; done
diff -r linux windows >/dev/null || fail "stalled: the run was held up"
kill -0 $stalled 2>/dev/null || fail "stalled: the run did not wait"
drain stalled
grep -q 'Done!' screen.out || fail "stalled: the screen lost its end"

# A dry run whose standard output nobody reads: it lets go of USERS.DAT
# while it waits, so another program can open it read-write deny-all; once
# the reader drains the FIFO, the same lines as on Linux, and 0.
boards --users 300 --seed 7
stalled_run ../dry-stalled.err --dry-run
held=0
for _ in $(seq 100); do
  held=$(on_windows "$build/morven_holder.exe" 0x8014 \
    'windows\DATA\USERS.DAT' </dev/null)
  [[ $held == 1 ]] && break
  sleep 0.1
done
[[ $held == 1 ]] || fail "dry stalled: USERS.DAT was kept while waiting"
drain "dry stalled" dry-stalled.err
cmp -s <(tail -c +65537 screen.out) <(crlf dry.linux.out) ||
  fail "dry stalled: the lines differ"

((failures == 0)) || exit 1
echo "All runs the same on both hosts."
