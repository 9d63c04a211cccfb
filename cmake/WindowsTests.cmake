# The tests of a Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# Included from the tests' part of CMakeLists.txt when building for WIN32.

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

  # The console path, under a pseudo-terminal.
  add_test(NAME windows.console
           COMMAND ${MORVEN_WINE_TOOLS}/console.sh ${MORVEN_WINEPREFIX}
                   $<TARGET_FILE:morven_tests> $<TARGET_FILE:morven>
                   $<TARGET_FILE:make_board>)
  set_tests_properties(windows.console PROPERTIES FIXTURES_REQUIRED wine
                       TIMEOUT 120)

  # The end-to-end runs, against the Linux build's result: morven and
  # make_board built for this host beside the Windows build.
  include(ExternalProject)
  ExternalProject_Add(linux_build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/linux
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR>
                  --target morven make_board
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL OFF)
  add_test(NAME windows.e2e
           COMMAND ${MORVEN_WINE_TOOLS}/e2e.sh ${MORVEN_WINEPREFIX}
                   ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/linux)
  set_tests_properties(windows.e2e PROPERTIES FIXTURES_REQUIRED wine
                       TIMEOUT 180)
  add_dependencies(morven_tests make_board)
endfunction()
