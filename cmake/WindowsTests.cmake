# The tests of a Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# Included from the tests' part of CMakeLists.txt when building for WIN32.

# GoogleTest from the source Debian ships, built by the same compiler.
set(MORVEN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's source tree, for a build with no packaged GoogleTest")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${MORVEN_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL
                 SYSTEM)
# Its own warnings are not ours to fail on.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")

# Test support and tests that need the POSIX host beyond what their names
# say: libvterm, a pseudo-terminal, fork(), POSIX locks, or the built
# programs run as Linux runs them (tests/windows/ runs those under Wine).
set(MORVEN_SUPPORT_POSIX_HOST
    ${CMAKE_SOURCE_DIR}/tests/support/detached_run.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/emulator_open.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/small_disk.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/terminal_run.cpp)
set(MORVEN_TESTS_POSIX_HOST
    ${CMAKE_SOURCE_DIR}/src/host/console_test.cpp
    ${CMAKE_SOURCE_DIR}/src/host/renderer_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/make_board_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/terminal_run_test.cpp)

# The leg's own Wine prefix, with one server kept up while the tests run.
set(MORVEN_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(MORVEN_WINE_TOOLS ${CMAKE_SOURCE_DIR}/tests/windows)

function(morven_windows_tests)
  # The other process of the sharing tests (support/other_process.h).
  add_executable(morven_holder tests/windows/holder_main.cpp)
  target_link_libraries(morven_holder PRIVATE morvenlib)
  add_dependencies(morven_tests morven_holder)

  add_test(NAME wine.start
           COMMAND ${MORVEN_WINE_TOOLS}/wine-server start ${MORVEN_WINEPREFIX})
  add_test(NAME wine.stop
           COMMAND ${MORVEN_WINE_TOOLS}/wine-server stop ${MORVEN_WINEPREFIX})
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

  gtest_discover_tests(morven_tests DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED wine)
endfunction()
