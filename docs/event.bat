@ECHO OFF
REM Morven in the board's nightly event. Load a DPMI host first (HDPMI32;
REM with CWSDPMI beside MORVEN.EXE this line is not needed), then test the
REM highest codes first: IF ERRORLEVEL n holds for n and every code above.
C:\DPMI\HDPMI32 -r > NUL
C:
CD \BBS
C:\MORVEN\MORVEN.EXE
IF ERRORLEVEL 202 GOTO NOTRUN
IF ERRORLEVEL 116 GOTO FAILED
IF ERRORLEVEL 111 GOTO FAILED
IF ERRORLEVEL 110 GOTO NOBACKUP
IF ERRORLEVEL 100 GOTO FAILED
GOTO DONE
:NOTRUN
ECHO Morven could not be started: is a DPMI host loaded?
GOTO DONE
:NOBACKUP
ECHO Morven could not back up USERS.DAT; nothing was changed.
GOTO DONE
:FAILED
ECHO Morven failed; see C:\BBS\LOGS\MORVEN.LOG
:DONE
