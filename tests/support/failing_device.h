// A device that fails where a test chooses, while in scope: a write cut
// short at a chosen byte, a flush that fails (host::SetDeviceGate). What a
// full disk or a file size limit cannot provoke: a write that fails below
// the end of a file, a flush that reports a lost write.
#pragma once

#include <utility>
#include <vector>

#include "host/testing.h"

class FailingDevice {
 public:
  FailingDevice();
  ~FailingDevice();
  FailingDevice(const FailingDevice&) = delete;
  FailingDevice& operator=(const FailingDevice&) = delete;

  // Every positioned write at byte `offset` of any file takes only its
  // first `bytes` (none: it fails); other writes are the host's.
  void CutWriteAt(long offset, unsigned bytes);
  // Every flush of `handle` fails.
  void FailFlushOf(int handle);
  // Every flush but of `handle` fails.
  void FailFlushesBut(int handle);

 private:
  static unsigned Write(int handle, unsigned length, long offset);
  static bool Flush(int handle);

  static FailingDevice* current_;
  std::vector<std::pair<long, unsigned>> cuts_;  // offset, bytes taken
  int flush_handle_ = -1;
  bool fail_flush_of_handle_ = true;
  bool fail_flushes_ = false;
};
