/*
 * Makes chosen device writes come up short and chosen flushes fail, through a gate installed for
 * the object's lifetime. The static gate functions find their settings through current_, so only
 * one instance may live at a time.
 */
#include "support/failing_device.h"

#include "host/file.h"
#include "host/testing.h"

FailingDevice* FailingDevice::current_ = nullptr;

FailingDevice::FailingDevice() {
  current_ = this;
  host::SetDeviceGate({&Write, &Flush});
}

FailingDevice::~FailingDevice() {
  host::SetDeviceGate({});
  current_ = nullptr;
}

void FailingDevice::CutWriteAt(long offset, unsigned bytes) {
  cuts_.emplace_back(offset, bytes);
}

void FailingDevice::FailFlushOf(int handle) {
  fail_flushes_ = true;
  flush_handle_ = handle;
  fail_flush_of_handle_ = true;
}

void FailingDevice::FailFlushesBut(int handle) {
  fail_flushes_ = true;
  flush_handle_ = handle;
  fail_flush_of_handle_ = false;
}

unsigned FailingDevice::Write(int /*handle*/, unsigned length, long offset) {
  if (current_ == nullptr) return length;
  for (const auto& [at, bytes] : current_->cuts_) {
    if (at == offset) return bytes;
  }
  return length;
}

bool FailingDevice::Flush(int handle) {
  if (current_ == nullptr || !current_->fail_flushes_) return true;
  // After FailFlushOf(5), handle 5 gives false and 6 gives true; after FailFlushesBut(5) it is the
  // reverse.
  return (handle == current_->flush_handle_) != current_->fail_flush_of_handle_;
}
