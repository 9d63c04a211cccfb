#!/usr/bin/env bash
# The DOS benchmark: MORVEN.EXE's whole run on a board of USERS users under
# DOSBox 0.74, against the bare loop (LOOP.EXE: each record read and
# written back) over the same USERS.DAT, built with the same toolchain and
# run in the same DOSBox, turn about, ROUNDS times each, every run on a
# fresh copy of the board's USERS.DAT; timed inside DOS (TIMEIT.EXE), on a
# machine of a fixed speed (MORVEN_DOS_CYCLES, 100,000 cycles a
# millisecond unless set).
# Prints each side's median and their ratio.
#   bench.sh BUILD_DIR LINUX_DIR DPMI_HOST [USERS [ROUNDS]]
set -euo pipefail
build=$(cd "${1:?usage: bench.sh BUILD_DIR LINUX_DIR DPMI_HOST [USERS [ROUNDS]]}" && pwd)
linux=$(cd "${2:?usage: bench.sh BUILD_DIR LINUX_DIR DPMI_HOST}" && pwd)
dpmi=$(realpath "${3:?usage: bench.sh BUILD_DIR LINUX_DIR DPMI_HOST}")
users=${4:-10000}
rounds=${5:-3}
tools=$(cd "$(dirname "$0")/../../tests/msdos" && pwd)
source "$tools/ladder.sh"
scratch=$build/bench-dos
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

cp "$build/morven.exe" MORVEN.EXE
cp "$build/morven_loop.exe" LOOP.EXE
cp "$build/morven_timeit.exe" TIMEIT.EXE
host=$(basename "$dpmi")
host=${host^^}
cp "$dpmi" "$host"
"$linux/make_board" BOARD --users "$users" --seed 7 >/dev/null
cp BOARD/DATA/USERS.DAT BOARD/DATA/USERS.ORG
{
  printf '@echo off\r\n'
  dpmi_line "$host"
  printf 'cd \\BOARD\r\n'
  for _ in $(seq "$rounds"); do
    printf 'copy DATA\\USERS.ORG DATA\\USERS.DAT > NUL\r\n'
    printf 'C:\\TIMEIT.EXE C:\\TIMES.TXT C:\\LOOP.EXE DATA\\USERS.DAT > NUL\r\n'
    printf 'copy DATA\\USERS.ORG DATA\\USERS.DAT > NUL\r\n'
    printf 'C:\\TIMEIT.EXE C:\\TIMES.TXT C:\\MORVEN.EXE > NUL\r\n'
  done
  printf 'cd \\\r\n'
} >RUN.BAT
# At a fixed speed: with cycles=max DOSBox speeds the machine up while it
# runs, which favours whatever runs later.
"$tools/dosbox-run" . RUN.BAT "fixed ${MORVEN_DOS_CYCLES:-100000}"
tr -d '\r' <TIMES.TXT >times.txt
if awk '$3 != 0 { bad = 1 } END { exit !bad }' times.txt; then
  echo "FAILED: a run ended with an error" >&2
  cat times.txt >&2
  exit 1
fi
median() { grep -i "$1" times.txt | awk '{ print $2 }' | sort -n |
  awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
loop=$(median 'LOOP.EXE')
morven=$(median 'MORVEN.EXE')
echo "$users users under DOSBox 0.74 (cycles fixed at ${MORVEN_DOS_CYCLES:-100000}), median of $rounds runs each:"
echo "  the bare loop  $loop ms"
echo "  MORVEN.EXE     $morven ms (the backup, the log and the pass)"
awk -v m="$morven" -v l="$loop" 'BEGIN { printf "  ratio          %.2f\n", m / l }'
