/*
 * Reports that FIFOs are unavailable and refuses to make one.
 */
#include "support/fifo.h"

bool FifosExist() { return false; }

bool MakeFifo(const std::string&) { return false; }
