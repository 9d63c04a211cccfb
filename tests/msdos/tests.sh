#!/usr/bin/env bash
# The portable tests of a DOS build, run under DOSBox 0.74 with a DPMI host:
#   tests.sh BUILD_DIR TESTS_EXE DPMI_HOST
# The test program lists its tests, then runs each in a run of its own, from
# a batch file, its output redirected to a file; its temporary directories
# are under C:\TMP. Fails, showing the test's output, unless every run ends
# with 0 and says its test passed (or was skipped).
set -euo pipefail
build=$(cd "${1:?usage: tests.sh BUILD_DIR TESTS_EXE DPMI_HOST}" && pwd)
tests=$(realpath "${2:?usage: tests.sh BUILD_DIR TESTS_EXE DPMI_HOST}")
dpmi=$(realpath "${3:?usage: tests.sh BUILD_DIR TESTS_EXE DPMI_HOST}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/ladder.sh"
scratch=$build/dostests
rm -rf "$scratch"
mkdir -p "$scratch/TMP"
cd "$scratch"

cp "$tests" MTESTS.EXE
host=$(basename "$dpmi")
host=${host^^}
cp "$dpmi" "$host"
ladder_bat >LADDER.BAT
# The tests of what DOS under DOSBox 0.74 cannot be or show, left out:
excluded=(
  # DOSBox enforces no sharing modes (a DOS without SHARE): no open is ever
  # refused for another's.
  '*Held*' '*Holds*' '*ShutsOut*' DataFileTest.OpenAndCloseKeepTheHandle
  DataFileTest.WaitOfASecondIsSaidUntilItEnds
  # DOSBox, run by the superuser, writes read-only files.
  BackupTest.BackupOfAMissingOrHeldFileFailsAfterTheWindow
  UndoTest.FailsAsThePassDoes DryRunTest.DryRunReadsOnlyAndFailsAsThePassDoes
  'ActivityLogTest.Notices*' ActivityLogTest.LogOrNoticesThatAreABoardFileTakeNothing
  BackupAndPassTest.SecondCopyThatFailsWritesNothing
  UndoTest.BackupThatCannotBeUndoneFromWritesNothing
  # Names DOS has no room for: long ones, lower case, dot files, the POSIX
  # host's temporaries; and files under two names (links).
  ActivityLogTest.ExistingLowerCaseFilesAreAppendedTo
  BackupTest.BackupCopiesTheFileAsItWas BackupTest.UsersThatIsTheBackupIsRefused
  DriverRunTest.DamagedUsersEndsTheRunAndKeepsTheLastBackup
  DriverRunTest.UsersThatIsTheBackupEndsWith110NamingBoth
  DryRunTest.DryRunShowsItsLinesBelowTheProgressLine
  UndoTest.DryRunShowsWhatWouldBePutBackAndWritesNothing
  # Host paths as the POSIX host shows them, and drives mapped to host
  # directories; DOS shows its own.
  DriverTest.EveryErrorShowsItsMessageAndExitLine 'DriverRunTest.*RecordCut*'
  LoadConfigTest.TelegardWithAndWithoutTrailingBackslash
  # DOSBox keeps what one handle writes in that handle's own buffer until
  # it moves or closes: a read through another may not see it yet.
  UserPassTest.SecondReadingTakesEachRecordAsAWriteLeftIt
  # DOS keeps a file's time to two seconds from 1980 on: a write within the
  # same two seconds that keeps the length is not seen.
  UserPassTest.CleanBoardIsOnlyRead
  BackupAndPassTest.FileWrittenSinceTheBackupIsCopiedAgain
  BackupAndPassTest.BackupUnderAnotherNameIsMadeAgainUnderIt
)
# In flag files: a DOS command line holds 126 characters.
printf -- '--gtest_filter=%s\n' "${MORVEN_DOS_FILTER:--$(IFS=:; echo "${excluded[*]}")}" >FILTER.TXT

# batch COMMAND...: RUN.BAT, the DPMI host loaded and the tests'
# environment set before the lines COMMAND...
batch() {
  {
    printf '@echo off\r\n'
    dpmi_line "$host"
    printf 'SET TMPDIR=C:\\TMP\r\n'
    printf 'SET FNCASE=y\r\n'
    printf '%s\r\n' "$@"
  } >RUN.BAT
}

# The tests to run, listed by the program itself.
batch 'C:\MTESTS.EXE --gtest_flagfile=C:\FILTER.TXT --gtest_list_tests > C:\LIST.TXT'
"$here/dosbox-run" . RUN.BAT
mapfile -t names < <(tr -d '\r' <LIST.TXT | awk '
  /^[^ ]/ { suite = $1; next }
  /^  [^ ]/ { print suite $1 }')
((${#names[@]} > 0)) || { echo "FAILED: no test listed" >&2; exit 1; }

# Each test in a run of the program of its own, as CTest runs them on the
# other hosts: a test meets no state another left in the process. All of
# them in one DOSBox, one after the other, each one's output and exit code
# kept.
mkdir -p F
lines=()
for i in "${!names[@]}"; do
  printf -- '--gtest_filter=%s\n' "${names[$i]}" >"F/T$i.TXT"
  lines+=("C:\\MTESTS.EXE --gtest_flagfile=C:\\F\\T$i.TXT > C:\\F\\O$i.TXT"
          "call C:\\LADDER.BAT C:\\F\\C$i.TXT")
done
batch "${lines[@]}"
"$here/dosbox-run" . RUN.BAT

failed=0
for i in "${!names[@]}"; do
  code=$(tr -d '\r\n ' <"F/C$i.TXT" 2>/dev/null || echo none)
  # Passed, or skipped where the host has not what it needs.
  if [[ $code != 0 ]] ||
    ! grep -q '^\[  \(PASSED  \] 1 test\|SKIPPED \] 1 test\)' "F/O$i.TXT"; then
    tr -d '\r' <"F/O$i.TXT" 2>/dev/null || true
    echo "FAILED: ${names[$i]} (exit code $code)" >&2
    failed=$((failed + 1))
  fi
done
echo "${#names[@]} tests run under DOSBox, $failed failed."
((failed == 0))
