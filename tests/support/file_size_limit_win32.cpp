/*
 * Does nothing, and reports the limit as unavailable so tests can skip.
 */
#include "support/file_size_limit.h"

bool FileSizeLimit::Available() { return false; }

FileSizeLimit::FileSizeLimit(unsigned long long) {}

FileSizeLimit::~FileSizeLimit() = default;
