# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, which <thread> needs): g++-mingw-w64-x86-64-posix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVEN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVEN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVEN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVEN_MINGW}-windres)

# Libraries and headers from the MinGW tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVEN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
