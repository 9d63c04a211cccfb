#include "support/fifo.h"

// DOS has no FIFOs.
bool FifosExist() { return false; }

bool MakeFifo(const std::string&) { return false; }
