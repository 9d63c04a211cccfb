# Moves the exit codes of DJGPP's loader stub out of Morven's own: the stub
# in front of a DOS program ends with 102 to 110 when it cannot load the
# program (110 "Load error: no DPMI"), which a batch file would take for
# one of Morven's codes. Each of its `mov al, CODE` instructions (B0 66 to
# B0 6E) is rewritten to CODE + 100, so that a load error is 202 to 210: a
# ladder that tests 116 and up first sees it as no code of Morven's. The
# stub must hold exactly the instructions expected, or the build fails.
#   cmake -DEXE=program.exe -P DosStub.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXE)
  message(FATAL_ERROR "usage: cmake -DEXE=program.exe -P DosStub.cmake")
endif()

# The stub's length, from its MZ header: pages of 512 bytes, the last one
# holding the count in bytes 2 and 3 (0: a whole page).
file(READ ${EXE} header HEX LIMIT 6)
string(SUBSTRING "${header}" 0 4 magic)
if(NOT magic STREQUAL "4d5a")
  message(FATAL_ERROR "${EXE}: no MZ header in front")
endif()
string(SUBSTRING "${header}" 4 2 last_low)
string(SUBSTRING "${header}" 6 2 last_high)
string(SUBSTRING "${header}" 8 2 pages_low)
string(SUBSTRING "${header}" 10 2 pages_high)
math(EXPR last "0x${last_high}${last_low}")
math(EXPR pages "0x${pages_high}${pages_low}")
if(last EQUAL 0)
  math(EXPR stub_size "${pages} * 512")
else()
  math(EXPR stub_size "(${pages} - 1) * 512 + ${last}")
endif()
if(stub_size LESS 512 OR stub_size GREATER 4096)
  message(FATAL_ERROR "${EXE}: a stub of ${stub_size} bytes is none of DJGPP's")
endif()

file(READ ${EXE} stub HEX LIMIT ${stub_size})
set(offsets)
set(codes)
math(EXPR end "${stub_size} - 2")
foreach(at RANGE 0 ${end})
  math(EXPR hex_at "${at} * 2")
  string(SUBSTRING "${stub}" ${hex_at} 4 pair)
  if(pair MATCHES "^b0(6[6-9a-e])$")
    math(EXPR code "0x${CMAKE_MATCH_1}")
    math(EXPR offset "${at} + 1")
    list(APPEND offsets ${offset})
    list(APPEND codes ${code})
  endif()
endforeach()

# DJGPP's stub: one `mov al` for each load error, 105 twice.
set(expected 102 103 104 105 105 106 107 108 109 110)
set(found ${codes})
list(SORT found COMPARE NATURAL)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${EXE}: the stub's exit codes are \"${found}\", not "
          "DJGPP's \"${expected}\": its load errors cannot be moved")
endif()

foreach(offset code IN ZIP_LISTS offsets codes)
  # The byte in octal, as every printf takes it.
  math(EXPR moved "${code} + 100")
  math(EXPR high "${moved} / 64")
  math(EXPR middle "${moved} / 8 % 8")
  math(EXPR low "${moved} % 8")
  execute_process(
    COMMAND sh -c "printf '\\${high}${middle}${low}' | dd of='${EXE}' bs=1 seek=${offset} conv=notrunc status=none"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${EXE}: the stub could not be rewritten at ${offset}")
  endif()
endforeach()
