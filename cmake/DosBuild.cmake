# What a DOS build adds to the programs: included from CMakeLists.txt when
# building with the DJGPP toolchain (djgpp.cmake).

# The symbols stay out: the program is loaded whole into memory.
add_link_options(-s)

# DJGPP has no threads: GoogleTest, added with the tests, goes without.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)

# morven_dos_stub(TARGET): the load errors of TARGET's stub moved out of
# Morven's exit codes (DosStub.cmake), after every link.
function(morven_dos_stub target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/DosStub.cmake
    VERBATIM)
endfunction()

# The DOS benchmark's programs (bench/dos/): the bare read-and-write loop
# MORVEN.EXE is held against, and the timer that runs both inside DOSBox.
function(morven_dos_bench)
  foreach(program loop timeit)
    add_executable(morven_${program} bench/dos/${program}_main.cpp)
    morven_dos_stub(morven_${program})
  endforeach()
endfunction()
