/*
 * Makes FIFOs with mkfifo(), which fails if the path already exists.
 */
#include <sys/stat.h>

#include "support/fifo.h"

bool FifosExist() { return true; }

bool MakeFifo(const std::string& path) {
  return mkfifo(path.c_str(), 0666) == 0;
}
