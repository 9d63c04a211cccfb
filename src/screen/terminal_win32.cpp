#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "host/common_win32.h"
#include "host/memory.h"
#include "host/process.h"
#include "screen/terminal.h"

namespace host {
namespace {

// The console as the program found it, to be given back at the end.
struct SavedConsole {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  WORD attributes = 0;
};
SavedConsole saved;

// Whether the console shows an escape sequence as what it does: some take
// the virtual-terminal mode and still draw a sequence's characters into
// their cells (Wine's). One that changes nothing visible (SGR 0) is written
// and the cursor looked at: where it moved, the cells the sequence took are
// blanked and the cursor is put back.
bool HonoursEscapes(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO before{};
  CONSOLE_SCREEN_BUFFER_INFO after{};
  DWORD written = 0;
  if (!GetConsoleScreenBufferInfo(console, &before) ||
      !WriteConsoleW(console, L"\x1b[0m", 4, &written, nullptr) ||
      !GetConsoleScreenBufferInfo(console, &after)) {
    return false;
  }
  if (after.dwCursorPosition.X == before.dwCursorPosition.X &&
      after.dwCursorPosition.Y == before.dwCursorPosition.Y) {
    return true;
  }
  DWORD blanked = 0;
  FillConsoleOutputCharacterW(console, L' ', written, before.dwCursorPosition,
                              &blanked);
  FillConsoleOutputAttribute(console, before.wAttributes, written,
                             before.dwCursorPosition, &blanked);
  SetConsoleCursorPosition(console, before.dwCursorPosition);
  return false;
}

int ColumnsOf(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Shown through the console's wide-character output, a stretch at a time
// through a buffer of its own: the screen's thread takes no memory.
void WriteToConsole(HANDLE console, const char* data, std::size_t length) {
  constexpr std::size_t kStretch = 4096;  // UTF-8 bytes, and UTF-16 units
  wchar_t wide[kStretch];
  while (length > 0) {
    std::size_t take = length < kStretch ? length : kStretch;
    // Never within a character: back to the start of the one cut.
    while (take < length && take > 0 &&
           (static_cast<unsigned char>(data[take]) & 0xC0) == 0x80) {
      --take;
    }
    if (take == 0) take = length < kStretch ? length : kStretch;
    const int units = MultiByteToWideChar(
        CP_UTF8, 0, data, static_cast<int>(take), wide, kStretch);
    DWORD done = 0;
    while (units > 0 && done < static_cast<DWORD>(units)) {
      DWORD n = 0;
      if (!WriteConsoleW(console, wide + done, static_cast<DWORD>(units) - done,
                         &n, nullptr) ||
          n == 0) {
        return;  // a console that has gone takes nothing more
      }
      done += n;
    }
    data += take;
    length -= take;
  }
}

// Whether all of the bytes went out; a reader that has gone takes nothing
// more.
bool WriteToFile(HANDLE file, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    DWORD n = 0;
    if (!WriteFile(file, data + done, static_cast<DWORD>(length - done), &n,
                   nullptr) ||
        n == 0) {
      return false;
    }
    done += n;
  }
  return true;
}

// Writes all of `data` to `handle`, however long it takes; false when it
// takes no more (a reader that has gone, a full disk).
bool WriteWhole(HANDLE handle, const char* data, std::size_t length) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteToConsole(handle, data, length);
    return true;
  }
  return WriteToFile(handle, data, length);
}

// A Windows console or pipe has no write that returns at once when it
// cannot take more: a console whose window has text selected, or a pipe
// nobody reads, keeps WriteConsoleW and WriteFile waiting. So the screen,
// and standard output when it is not a file on a disk, are written by a
// thread of their own. The run hands it data only when it is idle, and
// otherwise goes on without waiting (the screen skips a paint, a dry run
// lets go of USERS.DAT before it waits), so a stalled reader never holds
// up the run nor a board file with it. The thread is never joined and the
// writer never destroyed: at exit it may still be waiting in a write, which
// ending the process cuts short. The thread takes no memory, and the run
// takes none while it holds the lock: memory that runs out ends the run
// (host/memory.h), and its last words come through here. A thread that
// cannot be started ends it so too; those words are then written here.
class BackgroundWriter {
 public:
  // Hands `data` for `handle` to the thread when it has finished the last
  // write; false, with nothing taken, while it has not.
  bool Offer(HANDLE handle, const char* data, std::size_t length) {
    if (start_failed_) {
      // No thread to be had: the write is made here, whole.
      const bool whole = WriteWhole(handle, data, length);
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = failed_ || !whole;
      return true;
    }
    std::string copy(data, length);
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_) return false;
    if (!started_) {
      const HANDLE thread = CreateThread(nullptr, 0, &Start, this, 0, nullptr);
      if (thread == nullptr) {
        start_failed_ = true;
        lock.unlock();
        OutOfMemory();
      }
      CloseHandle(thread);
      started_ = true;
    }
    handle_ = handle;
    pending_.swap(copy);
    busy_ = true;
    work_.notify_one();
    return true;
  }

  // Waits until the last write has been made; false when an interrupting
  // signal (process.h) came first.
  bool WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (busy_) {
      if (InterruptSignal() != 0) return false;
      idle_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  // Gives the last write up to `grace` to be made; whether it was.
  bool IdleWithin(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, grace, [this] { return !busy_; });
  }

  // Whether a write made so far was not taken whole.
  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return busy_; });
      const HANDLE handle = handle_;
      std::string data;
      data.swap(pending_);
      lock.unlock();
      const bool whole = WriteWhole(handle, data.data(), data.size());
      lock.lock();
      failed_ = failed_ || !whole;
      busy_ = false;
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  static DWORD WINAPI Start(void* writer) {
    static_cast<BackgroundWriter*>(writer)->Run();
    return 0;
  }

  std::string pending_;
  bool busy_ = false;
  bool failed_ = false;
  bool started_ = false;
  std::atomic<bool> start_failed_{false};
};

// How long a write to standard output without `wait` may wait for the
// one before it.
constexpr std::chrono::milliseconds kOutputGrace{100};

BackgroundWriter& ScreenWriter() {
  static BackgroundWriter* const writer = new BackgroundWriter;
  return *writer;
}

BackgroundWriter& OutputWriter() {
  static BackgroundWriter* const writer = new BackgroundWriter;
  return *writer;
}

// Hands `length` bytes of `data` to `writer`: without `wait` all or none
// (returns 0 while it is busy), with `wait` the earlier write and this one
// are waited for, until a signal comes (returns 0 if it came first).
std::size_t WriteThrough(BackgroundWriter& writer, HANDLE handle,
                         const char* data, std::size_t length, bool wait) {
  if (!wait) return writer.Offer(handle, data, length) ? length : 0;
  if (!writer.WaitUntilIdle()) return 0;
  writer.Offer(handle, data, length);
  return writer.WaitUntilIdle() ? length : 0;
}

}  // namespace

HostTerminal OpenHostTerminal(ScreenFallback fallback) {
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    saved = SavedConsole{console, mode, info.wAttributes};
    // Without the mode (before Windows 10), or where the console takes it
    // but draws the sequences as text, the console shows plain text.
    bool vt =
        SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    if (vt && !HonoursEscapes(console)) {
      vt = false;
      SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console),
                                   _O_WRONLY | _O_BINARY);
    // The console takes wide characters: every glyph is shown as itself.
    return HostTerminal{fd, ChooseTerminalOptions(vt, std::getenv("TERM"),
                                                  std::getenv("NO_COLOR"), true,
                                                  ColumnsOf(console))};
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  const bool utf8 = EnvironmentSaysUtf8(
      std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // Standard output that was not open at the start: nothing to paint on.
  int fd = StandardOutputWasOpen() ? 1 : -1;
  if (fallback == ScreenFallback::kStandardError) fd = 2;
  return HostTerminal{fd,
                      ChooseTerminalOptions(false, std::getenv("TERM"),
                                            std::getenv("NO_COLOR"), utf8, 0)};
}

// Through the screen's own thread: without `wait`, all of `data` when the
// thread is idle and none of it while an earlier write is still going out;
// with `wait`, the earlier write and this one are waited for, until a
// signal comes.
std::size_t WriteToTerminal(int fd, const std::string& data, bool wait) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || data.empty()) return data.size();
  return WriteThrough(ScreenWriter(), handle, data.data(), data.size(), wait);
}

// A file on a disk is written here, whole; a pipe or a device through its
// own thread, as the screen is. A write the thread could not make whole
// fails the next call.
long WriteStandardOutput(const char* data, std::size_t length, bool wait) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (!StandardOutputWasOpen() || handle == INVALID_HANDLE_VALUE) return -1;
  std::string text;
  text.reserve(length + length / 16);
  for (std::size_t i = 0; i < length; ++i) {
    if (data[i] == '\n') text += '\r';
    text += data[i];
  }
  if (GetFileType(handle) == FILE_TYPE_DISK) {
    return WriteToFile(handle, text.data(), text.size())
               ? static_cast<long>(length)
               : -1;
  }
  BackgroundWriter& writer = OutputWriter();
  // A reader that keeps up has taken the last lines by the time the next
  // are ready, or soon after: only one that does not is let wait.
  if (!wait) (void)writer.IdleWithin(kOutputGrace);
  if (writer.Failed()) return -1;
  // All of it or none.
  const std::size_t taken =
      WriteThrough(writer, handle, text.data(), text.size(), wait);
  if (writer.Failed()) return -1;
  return taken == 0 ? 0 : static_cast<long>(length);
}

// A process has one console: standard output shows on it when it is the
// console itself, not redirected.
bool StandardOutputShowsOn(int screen_fd) {
  if (screen_fd < 0 || !StandardOutputWasOpen()) return false;
  if (screen_fd == 1) return true;
  DWORD mode = 0;
  const auto out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  const auto screen = reinterpret_cast<HANDLE>(_get_osfhandle(screen_fd));
  return out != INVALID_HANDLE_VALUE && screen != INVALID_HANDLE_VALUE &&
         GetConsoleMode(out, &mode) && GetConsoleMode(screen, &mode);
}

void RestoreHostTerminal() {
  if (saved.handle == INVALID_HANDLE_VALUE) return;
  SetConsoleMode(saved.handle, saved.mode);
  SetConsoleTextAttribute(saved.handle, saved.attributes);
}

}  // namespace host
