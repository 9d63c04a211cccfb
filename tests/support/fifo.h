// A FIFO in a file's place, for tests of opens that must refuse what is no
// regular file (fifo_posix.cpp). Windows has no FIFO in its file system:
// there FifosExist() is false and the test skips (its device names, NUL and
// CON, are tested on their own).
#pragma once

#include <string>

bool FifosExist();

// Makes a FIFO at `path`. Whether it was made.
bool MakeFifo(const std::string& path);
