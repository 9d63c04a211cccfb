// A disk that fills up, for tests: while in scope, the host refuses every
// write that would reach past `bytes` from the start of any file, as a full
// disk or a failing device does (file_size_limit_posix.cpp: RLIMIT_FSIZE,
// EFBIG; the signal for it is ignored). Windows has no such limit: there
// Available() is false, the object does nothing and the test skips.
#pragma once

// No limit at all.
inline constexpr unsigned long long kNoFileSizeLimit = ~0ULL;

class FileSizeLimit {
 public:
  static bool Available();
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long old_ = 0;
};
