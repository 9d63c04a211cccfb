#include "datafile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/clock.h"
#include "host/file.h"
#include "host/path.h"
#include "host/process.h"
#include "screen/console.h"

namespace {

// The board may hold a file for a moment; an open waits this long for it.
constexpr long kRetryWindowSeconds = 10;

// A file let go for a board is taken back this often at a moment's pause
// (Clock::PauseMoment()) before the pauses of a held file's wait: about ten
// milliseconds for the board to be done with the file, as it often is at
// once.
constexpr int kQuickRetakes = 50;

// A wait this long is said on the screen, so that it never looks like a
// hang; a board that lets go at once is not worth a line.
constexpr long long kNoticeAfterMs = 1000;

// Why the last failed OpenFile() ended before its window did.
OpenRefusal last_refusal;

// Whether `a` and `b` are the same text but for ASCII case.
bool SameText(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The line the screen shows while an open of `path` waits, for the way its
// last attempt failed; taken away when the wait ends.
class WaitNotice {
 public:
  explicit WaitNotice(const char* path) : path_(path) {}
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;
  ~WaitNotice() {
    if (shown_) host::HideNotice();
  }

  void Show(int error) {
    if (host_path_.empty()) host_path_ = host::ShownHostPath(path_);
    const char* why = error == ENOENT || error == ENOTDIR
                          ? "not found yet"
                          : "held by another program";
    std::string line = "Waiting for " + std::string(path_) + ", " + why;
    // Where the host path is the DOS path itself (Windows), it is said once.
    if (!SameText(host_path_, path_)) line += ": " + host_path_;
    host::ShowNotice(line);
    shown_ = true;
  }

 private:
  const char* path_;
  std::string host_path_;
  bool shown_ = false;
};

}  // namespace

int DataFile::OpenFile(const char* path, int access) {
  return OpenFile(path, access, 0);
}

// The window ends once more than ten whole seconds have passed since the
// first attempt, or a signal asks the run to stop (host/process.h). What no
// wait changes fails at once: a symbolic link the host will not follow
// (ELOOP, host/file.h), a path on a drive with no directory
// (host::UnmappedDriveVariable), tried once, a refusal by permission (EPERM),
// and a file missing from a directory that is not there or is no directory
// (host::MissingDirectory()); LastOpenRefusal() says why for the last two. A
// wait that lasts a second or more is said on a line of its own naming `path`
// and its host path (host::ShowNotice), until it ends.
int DataFile::OpenFile(const char* path, int access, int permission) {
  Close();
  handle = -1;  // even when that close failed: the old handle is given up

  last_refusal = {};
  // A file on a drive with no directory can never be opened: no wait.
  const bool may_wait = host::UnmappedDriveVariable(path).empty();
  host::Clock& clock = host::CurrentClock();
  const long start = clock.Seconds();
  const long long start_ms = clock.Milliseconds();
  WaitNotice notice(path);
  bool directory_seen = false;
  for (;;) {
    const int opened = host::Open(path, access, permission);
    if (opened >= 0) {
      handle = opened;
      return opened;
    }
    // A missing file is waited for like a held one: the board may be
    // replacing it. What no wait changes is refused at once: a link the
    // host will not follow (ELOOP), a refusal by permission (EPERM), a
    // directory of the path that is not there or is no directory. A signal
    // that asks the run to stop ends the wait at once.
    const int error = host::LastError();
    if (error == EPERM) {
      last_refusal = {
          path,
          EPERM,
          (access & (host::kAccessWrite | host::kAccessReadWrite)) != 0,
          {}};
      return -1;
    }
    if ((error == ENOENT || error == ENOTDIR) && !directory_seen && may_wait) {
      directory_seen = true;
      host::DirectoryTrouble trouble = host::MissingDirectory(path);
      if (trouble.error != 0) {
        last_refusal = {path, trouble.error, false, std::move(trouble)};
        return -1;
      }
    }
    if (!may_wait || clock.Seconds() - start > kRetryWindowSeconds ||
        error == ELOOP || host::InterruptSignal() != 0) {
      return -1;
    }
    if (clock.Milliseconds() - start_ms >= kNoticeAfterMs) {
      notice.Show(host::LastError());
    }
    clock.Pause();
  }
}

const OpenRefusal& LastOpenRefusal() { return last_refusal; }

void ForgetOpenRefusal() { last_refusal = {}; }

std::string OpenRefusalText(const char* path) {
  const OpenRefusal& refusal = last_refusal;
  if (refusal.error == 0 || refusal.path != path) return "";
  const host::DirectoryTrouble& trouble = refusal.directory;
  switch (refusal.error) {
    case EPERM:
      return std::string(
                 "Refused, not held: its permissions do not let "
                 "Morven ") +
             (refusal.writing ? "write" : "read") + " it";
    case ENOTDIR:
      return "Not a directory: " + trouble.name;
    case ENOENT:
      if (trouble.drive) return "No such drive: " + trouble.name;
      return "No such directory: " + trouble.name;
    default:
      return "";
  }
}

bool DataFile::LetBoardIn(const char* path, long position) {
  host::LetBoardIn(handle);
  return TakeBack(path) == 0 && Seek(position, 0) == position;
}

int DataFile::TakeBack(const char* path) {
  host::Clock& clock = host::CurrentClock();
  const long start = clock.Seconds();
  const long long start_ms = clock.Milliseconds();
  WaitNotice notice(path);
  for (int attempt = 0;; ++attempt) {
    if (host::TakeFileBack(handle) == 0) return 0;
    if (host::LastError() != EACCES ||
        clock.Seconds() - start > kRetryWindowSeconds ||
        host::InterruptSignal() != 0) {
      return -1;
    }
    if (clock.Milliseconds() - start_ms >= kNoticeAfterMs) {
      notice.Show(host::LastError());
    }
    if (attempt < kQuickRetakes) {
      clock.PauseMoment();
    } else {
      clock.Pause();
    }
  }
}

int DataFile::Close() {
  if (host::Close(handle) != 0) return -1;
  handle = -1;
  return 0;
}

int DataFile::Read(void* buffer, unsigned length) {
  return host::Read(handle, buffer, length);
}

int DataFile::Write(const void* buffer, unsigned length) {
  return host::Write(handle, buffer, length);
}

int DataFile::WriteAt(const void* buffer, unsigned length, long offset) {
  return host::WriteAt(handle, buffer, length, offset);
}

long DataFile::Seek(long offset, int origin) {
  return host::Lseek(handle, offset, origin);
}

long DataFile::Tell() { return host::Tell(handle); }

long DataFile::Filelength() { return host::Filelength(handle); }

int DataFile::Chsize(long size) { return host::Chsize(handle, size); }

int DataFile::Flush() { return host::FlushData(handle); }

int DataFile::Append(const void* buffer, unsigned length) {
  const int written = Write(buffer, length);
  if (written == static_cast<int>(length)) return written;
  // What a short write took went to the end, and nobody else writes there
  // meanwhile: cutting that much off the end undoes it. A whole append costs
  // its one write and nothing more.
  if (written > 0) {
    const long end = Filelength();
    if (end >= written) Chsize(end - written);
  }
  return -1;
}

int DataFile::Readc() {
  unsigned char c;
  return Read(&c, 1) == 1 ? c : -1;
}

void DataFile::Writec(unsigned char c) { Write(&c, 1); }

int DataFile::Rint() {
  const int low = Readc();
  const int high = Readc();
  // A missing byte counts as -1 in the sum, which is kept to 16 bits: a
  // file that ends after the low byte gives that byte - 256, one that ends
  // before it -257.
  return static_cast<int16_t>(low + 256 * high);
}

long DataFile::Rlongint() {
  uint32_t value = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    value |= static_cast<uint32_t>(Readc()) << shift;
  }
  return static_cast<int32_t>(value);
}

void DataFile::Wrint(int value) {
  Writec(static_cast<unsigned char>(value & 0xFF));
  Writec(static_cast<unsigned char>((value >> 8) & 0xFF));
}

void DataFile::Wrlongint(long value) {
  for (int shift = 0; shift < 32; shift += 8) {
    Writec(static_cast<unsigned char>((value >> shift) & 0xFF));
  }
}

int DataFile::Writes(const char* format, ...) {
  char text[kWritesMaxText + 1];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';  // a format the library refuses writes nothing
  return Write(text, static_cast<unsigned>(std::strlen(text)));
}

int DataFile::Convertint(int value) { return value; }

long DataFile::Convertint(long value) {
  const auto v = static_cast<uint32_t>(value);
  return static_cast<int32_t>(v << 24 | v << 16 | v << 8 | v);
}
