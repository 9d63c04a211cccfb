# The Windows package: a ZIP with morven.exe, a short README for a Windows
# sysop (docs/README-WINDOWS.TXT), the manual as plain text and the licence,
# in plain ASCII with DOS line ends. Included from CMakeLists.txt when
# building for WIN32.
find_program(MORVEN_GROFF groff REQUIRED)
# The manual as text: no overstrike is left (groff's ASCII bullet is "+",
# backspace, "o": "*" here), and no byte past ASCII.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/MORVEN.TXT ${CMAKE_BINARY_DIR}/README.TXT
         ${CMAKE_BINARY_DIR}/LICENSE.TXT
  COMMAND sh -c "${MORVEN_GROFF} -man -Tascii -P-c -P-b -P-u -Wall \"$1\" | sed -e 's/+\\x08o/*/g' -e 's/.\\x08//g' -e 's/$/\\r/' > MORVEN.TXT"
          sh ${CMAKE_SOURCE_DIR}/docs/morven.1
  COMMAND sh -c "sed 's/$/\\r/' \"$1\" > README.TXT" sh ${CMAKE_SOURCE_DIR}/docs/README-WINDOWS.TXT
  COMMAND sh -c "sed 's/$/\\r/' \"$1\" > LICENSE.TXT" sh ${CMAKE_SOURCE_DIR}/LICENSE
  DEPENDS docs/morven.1 docs/README-WINDOWS.TXT LICENSE
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_custom_target(windows-docs ALL
                  DEPENDS ${CMAKE_BINARY_DIR}/MORVEN.TXT ${CMAKE_BINARY_DIR}/README.TXT
                          ${CMAKE_BINARY_DIR}/LICENSE.TXT)
install(TARGETS morven RUNTIME DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/README.TXT ${CMAKE_BINARY_DIR}/MORVEN.TXT
              ${CMAKE_BINARY_DIR}/LICENSE.TXT
        DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME morven)
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
