#include "support/file_size_limit.h"

// DOS has no file-size limit but the disk's.
bool FileSizeLimit::Available() { return false; }

FileSizeLimit::FileSizeLimit(unsigned long long) {}

FileSizeLimit::~FileSizeLimit() = default;
