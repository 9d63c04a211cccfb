#include "host/file.h"
#include "support/other_process.h"

// DOS runs one program at a time, and its sharing is between handles: a
// handle this program opens meets the sharing modes of its other handles
// as another program's would. The body runs here, and Release() closes
// every handle it left open.
namespace {

// The DOS handles open now, of the first `kHandles`.
constexpr int kHandles = 32;

bool IsOpen(int handle) { return host::Filelength(handle) != -1; }

}  // namespace

OtherProcess::OtherProcess(const std::function<char()>& body) {
  std::uint32_t open_before = 0;
  for (int handle = 0; handle < kHandles; ++handle) {
    if (IsOpen(handle)) open_before |= std::uint32_t{1} << handle;
  }
  result_ = body();
  std::uint32_t opened = 0;
  for (int handle = 0; handle < kHandles; ++handle) {
    if (IsOpen(handle) && (open_before & (std::uint32_t{1} << handle)) == 0) {
      opened |= std::uint32_t{1} << handle;
    }
  }
  release_ = static_cast<std::intptr_t>(opened);
  pid_ = 1;
}

void OtherProcess::Release() {
  if (pid_ <= 0) return;
  const auto opened = static_cast<std::uint32_t>(release_);
  for (int handle = 0; handle < kHandles; ++handle) {
    if (opened & (std::uint32_t{1} << handle)) host::Close(handle);
  }
  pid_ = -1;
}

// DOS has no users.
char RunAsNobody(const std::function<char()>&) { return 'S'; }
