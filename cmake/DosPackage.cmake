# The DOS package: a ZIP with MORVEN.EXE, the manual as MORVEN.TXT, the
# README and the licence, and an example event batch, EVENT.BAT, all in 8.3
# names, the texts in DOS line ends and code page 437. No DPMI host is in
# it: the README names the ones to use. Included from CMakeLists.txt when
# building for DOS.
find_program(MORVEN_GROFF groff REQUIRED)
find_program(MORVEN_ICONV iconv REQUIRED)
set(dos_docs ${CMAKE_BINARY_DIR}/MORVEN.TXT ${CMAKE_BINARY_DIR}/README.TXT
             ${CMAKE_BINARY_DIR}/LICENSE.TXT ${CMAKE_BINARY_DIR}/EVENT.BAT)
# cp437 TEXT: UTF-8 text in code page 437 (what it lacks spelt in ASCII),
# lines ended with CR LF.
set(cp437 "${MORVEN_ICONV} -f UTF-8 -t CP437//TRANSLIT | sed 's/$/\\r/'")
add_custom_command(
  OUTPUT ${dos_docs}
  COMMAND sh -c "${MORVEN_GROFF} -man -Tascii -P-c -P-b -P-u -Wall \"$1\" | sed -e 's/+\\x08o/*/g' -e 's/.\\x08//g' | ${cp437} > MORVEN.TXT"
          sh ${CMAKE_SOURCE_DIR}/docs/morven.1
  COMMAND sh -c "cat \"$1\" | ${cp437} > README.TXT" sh ${CMAKE_SOURCE_DIR}/README.md
  COMMAND sh -c "cat \"$1\" | ${cp437} > LICENSE.TXT" sh ${CMAKE_SOURCE_DIR}/LICENSE
  COMMAND sh -c "cat \"$1\" | ${cp437} > EVENT.BAT" sh ${CMAKE_SOURCE_DIR}/docs/event.bat
  DEPENDS docs/morven.1 README.md LICENSE docs/event.bat
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_custom_target(dos-docs ALL DEPENDS ${dos_docs})
install(PROGRAMS $<TARGET_FILE:morven> DESTINATION . RENAME MORVEN.EXE)
install(FILES ${dos_docs} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME morven)
set(CPACK_SYSTEM_NAME dos)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
