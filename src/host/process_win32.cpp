#include "host/common_win32.h"
#include "host/process.h"

namespace host {
namespace {
bool stdout_was_open = true;
}  // namespace

// The program's files are handles of its own table (file.h), never the
// standard ones, so nothing needs holding their places; only whether there
// is a standard output to paint on is noted.
void OpenStandardDescriptors() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  stdout_was_open = output != nullptr && output != INVALID_HANDLE_VALUE;
}

bool StandardOutputWasOpen() { return stdout_was_open; }

}  // namespace host
