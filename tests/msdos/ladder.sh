# Sourced by the DOS leg's scripts: the batch files of a DOS run.

# ladder_bat: LADDER.BAT FILE, a batch that writes the ERRORLEVEL it is
# called with into FILE, found by a ladder of IF ERRORLEVEL from 255 down
# (IF ERRORLEVEL n holds for n or more), as a sysop's event batch tests it.
# DOSBox's shell makes a redirected line's file even where its IF fails:
# each code is written under its own label.
ladder_bat() {
  local n
  printf '@echo off\r\n'
  for n in $(seq 255 -1 0); do printf 'if errorlevel %d goto e%d\r\n' "$n" "$n"; done
  for n in $(seq 255 -1 0); do
    printf ':e%d\r\necho %d> %%1\r\ngoto end\r\n' "$n" "$n"
  done
  printf ':end\r\n'
}

# dpmi_line HOST: the batch line that loads the DPMI host HOST (a file in
# C:\), resident for the programs after it; CWSDPMI needs none, the loader
# stub starting it from the program's directory.
dpmi_line() {
  case ${1^^} in
    HDPMI32*) printf 'C:\\%s -r > NUL\r\n' "$1" ;;
    *) printf 'rem %s\r\n' "$1" ;;
  esac
}
