# The tests of a DOS build, run under DOSBox 0.74 with a DPMI host.
# Included from the tests' part of CMakeLists.txt when building for DOS.

# GoogleTest (built by the tests' part of CMakeLists.txt) on DJGPP: DJGPP has
# no threads, so it is built without them (DosBuild.cmake turns them off
# before it is added); its own warnings are not ours to fail on, and
# DJGPP hides dup2(), mkstemp() and regcomp() from strict C++.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS ""
                      CXX_EXTENSIONS ON)
# Nor has it the calls on wide-character strings GoogleTest makes
# (wcslen(), towlower()): they are the leg's own.
target_compile_definitions(gtest PUBLIC GTEST_HAS_PTHREAD=0
                           GTEST_HAS_STD_WSTRING=0)
set(MORVEN_DOS_TOOLS ${CMAKE_SOURCE_DIR}/tests/msdos)
target_compile_options(gtest PRIVATE -include
                       ${MORVEN_DOS_TOOLS}/wide_strings.h)
target_sources(gtest PRIVATE ${MORVEN_DOS_TOOLS}/wide_strings.cpp)

# The DPMI host the programs run with: HDPMI32 (made resident by the
# batch) or CWSDPMI (started by the loader stub), on PATH or in /opt/dpmi.
find_file(MORVEN_DPMI_HOST NAMES HDPMI32.EXE hdpmi32.exe CWSDPMI.EXE
          cwsdpmi.exe PATHS ENV PATH /opt/dpmi /opt/djgpp/bin
          DOC "A DPMI host for the tests under DOSBox (HDPMI32.EXE or CWSDPMI.EXE)"
          NO_CMAKE_FIND_ROOT_PATH)

function(morven_dos_tests)
  morven_dos_stub(morven_tests)
  if(NOT MORVEN_DPMI_HOST)
    message(WARNING "No DPMI host (HDPMI32.EXE or CWSDPMI.EXE) found: the "
            "tests cannot run; name one with -DMORVEN_DPMI_HOST=...")
    return()
  endif()

  # The portable tests, all of them in one run of the test program.
  add_test(NAME dos.tests
           COMMAND ${MORVEN_DOS_TOOLS}/tests.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:morven_tests> ${MORVEN_DPMI_HOST})
  set_tests_properties(dos.tests PROPERTIES TIMEOUT 600)

  # The end-to-end runs, against the Linux build's result: morven and
  # make_board built for this host beside the DOS build.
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
  add_test(NAME dos.e2e
           COMMAND ${MORVEN_DOS_TOOLS}/e2e.sh ${CMAKE_BINARY_DIR}
                   ${CMAKE_BINARY_DIR}/linux ${MORVEN_DPMI_HOST})
  set_tests_properties(dos.e2e PROPERTIES TIMEOUT 300)
endfunction()
