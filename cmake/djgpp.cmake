# Cross-compiling for 32-bit protected-mode DOS with an installed DJGPP
# toolchain: i586-pc-msdosdjgpp-g++ on PATH, in /opt/djgpp/bin, or named by
# the cache variable MORVEN_DJGPP_CXX. The programs need a DPMI host at run
# time (CWSDPMI or HDPMI32).
# CMake's own DOS platform: programs named .exe (lower case: a name in
# capitals makes binutils put its own stub in front), libraries .lib.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i586)

set(MORVEN_DJGPP i586-pc-msdosdjgpp)
find_program(MORVEN_DJGPP_CXX ${MORVEN_DJGPP}-g++ HINTS ENV PATH
             PATHS /opt/djgpp/bin
             DOC "DJGPP's C++ compiler (i586-pc-msdosdjgpp-g++)")
if(NOT MORVEN_DJGPP_CXX)
  message(FATAL_ERROR "No DJGPP toolchain: ${MORVEN_DJGPP}-g++ is neither on "
          "PATH nor in /opt/djgpp/bin; name it with -DMORVEN_DJGPP_CXX=...")
endif()
get_filename_component(MORVEN_DJGPP_BIN ${MORVEN_DJGPP_CXX} DIRECTORY)
set(CMAKE_CXX_COMPILER ${MORVEN_DJGPP_CXX})
set(CMAKE_C_COMPILER ${MORVEN_DJGPP_BIN}/${MORVEN_DJGPP}-gcc)
set(CMAKE_AR ${MORVEN_DJGPP_BIN}/${MORVEN_DJGPP}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MORVEN_DJGPP_BIN}/${MORVEN_DJGPP}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${MORVEN_DJGPP_BIN}/${MORVEN_DJGPP}-strip CACHE FILEPATH "")

# Libraries and headers from the toolchain only; programs from the host.
set(CMAKE_FIND_ROOT_PATH ${MORVEN_DJGPP_BIN}/../${MORVEN_DJGPP})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
