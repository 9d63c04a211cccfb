# What a DOS build adds to the programs: included from CMakeLists.txt when
# building with the DJGPP toolchain (djgpp.cmake).
