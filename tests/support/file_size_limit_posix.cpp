/*
 * Lowers the process's soft file size limit for the object's lifetime and then restores it. The
 * hard limit stays as it was, which is what lets the soft one rise again.
 */
#include <sys/resource.h>

#include <csignal>

#include "support/file_size_limit.h"

bool FileSizeLimit::Available() { return true; }

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  (void)signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  old_ = limit.rlim_cur;
  limit.rlim_cur = bytes == kNoFileSizeLimit ? RLIM_INFINITY : bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_;
  setrlimit(RLIMIT_FSIZE, &limit);
  (void)signal(SIGXFSZ, SIG_DFL);
}
