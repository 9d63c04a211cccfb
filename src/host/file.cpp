// What the file services are on every host, built on the host's own calls.
#include "host/file.h"

#include <cerrno>
#include <utility>

#include "host/bodies.h"
#include "host/testing.h"

namespace host {
namespace {

DeviceGate device_gate;
int last_error = 0;

}  // namespace

// Gives -1 so that a caller can record the error and return in one statement; last_error keeps the
// value when later calls change errno.
int Fail(int error) {
  last_error = error;
  errno = error;
  return -1;
}

int LastError() { return last_error; }

DeviceGate SetDeviceGate(const DeviceGate& gate) {
  return std::exchange(device_gate, gate);
}

void DeviceReads(int handle, unsigned length) {
  if (device_gate.read != nullptr) device_gate.read(handle, length);
}

// Without a hook the whole length passes. A hook's answer is capped at `length`: for 512 bytes,
// 100 stays 100 and 600 becomes 512.
unsigned DeviceTakes(int handle, unsigned length, long offset) {
  if (device_gate.write == nullptr) return length;
  const unsigned taken = device_gate.write(handle, length, offset);
  return taken < length ? taken : length;
}

bool DeviceFlushes(int handle) {
  return device_gate.flush == nullptr || device_gate.flush(handle);
}

bool IsOpenFile(const char* path, int handle) {
  FileVersion named;
  FileVersion open;
  // Compares device and file number only, so a write between the two readings does not matter.
  return GetPathVersion(path, &named) == 0 &&
         GetFileVersion(handle, &open) == 0 && named.SameFile(open);
}

long Tell(int handle) { return Lseek(handle, 0, 1); }

// For a length of 10, position 9 gives 0 and 10 or beyond gives 1; an empty file gives 1 at once.
int Eof(int handle) {
  const long length = Filelength(handle);
  if (length == -1) return -1;
  const long position = Tell(handle);
  if (position == -1) return -1;
  return position >= length ? 1 : 0;
}

}  // namespace host
