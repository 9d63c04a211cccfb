#!/usr/bin/env bash
# The portable tests of a DOS build, run under DOSBox 0.74 with a DPMI host:
#   tests.sh BUILD_DIR TESTS_EXE DPMI_HOST
# The test program runs once, from a batch file, its output redirected to a
# file that is shown here; its temporary directories are under C:\TMP.
# Fails unless the program ends with 0 (every test passed) and says so.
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
# In a flag file: a DOS command line holds 126 characters.
printf -- '--gtest_filter=%s\n' "${MORVEN_DOS_FILTER:--$(IFS=:; echo "${excluded[*]}")}" >FILTER.TXT
{
  printf '@echo off\r\n'
  dpmi_line "$host"
  printf 'SET TMPDIR=C:\\TMP\r\n'
  printf 'SET FNCASE=y\r\n'
  printf 'C:\\MTESTS.EXE --gtest_flagfile=C:\\FILTER.TXT > C:\\TESTS.OUT\r\n'
  printf 'call C:\\LADDER.BAT C:\\TESTS.COD\r\n'
} >RUN.BAT
"$here/dosbox-run" . RUN.BAT
tr -d '\r' <TESTS.OUT
code=$(tr -d '\r\n ' <TESTS.COD 2>/dev/null || echo none)
[[ $code == 0 ]] || { echo "FAILED: the tests ended with $code" >&2; exit 1; }
grep -q '^\[  PASSED  \]' TESTS.OUT || { echo "FAILED: no PASSED line" >&2; exit 1; }
