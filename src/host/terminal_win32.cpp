#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <string>

#include "host/common_win32.h"
#include "host/process.h"
#include "host/terminal.h"

namespace host {
namespace {

// The console as the program found it, to be given back at the end.
struct SavedConsole {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD mode = 0;
  WORD attributes = 0;
};
SavedConsole saved;

int ColumnsOf(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(console, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WriteToConsole(HANDLE console, const std::string& data) {
  const int size = static_cast<int>(data.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, data.data(), size, nullptr, 0);
  if (length <= 0) return;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, data.data(), size, wide.data(), length);
  DWORD done = 0;
  while (done < wide.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(console, wide.data() + done,
                       static_cast<DWORD>(wide.size() - done), &n, nullptr) ||
        n == 0) {
      return;  // a console that has gone takes nothing more
    }
    done += n;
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
    // Without the mode (before Windows 10) the console shows plain text.
    const bool vt =
        SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT |
                                    ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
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

// Every write is made whole: a console or pipe that cannot take it waits.
std::size_t WriteToTerminal(int fd, const std::string& data, bool /*wait*/) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || data.empty()) return data.size();
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteToConsole(handle, data);
  } else {
    (void)WriteToFile(handle, data.data(), data.size());
  }
  return data.size();
}

long WriteStandardOutput(const char* data, std::size_t length, bool /*wait*/) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
  if (!StandardOutputWasOpen() || handle == INVALID_HANDLE_VALUE) return -1;
  return WriteToFile(handle, data, length) ? static_cast<long>(length) : -1;
}

// A process has one console: standard output shows on it when it is the
// console itself, not redirected.
bool StandardOutputShowsOn(int screen_fd) {
  if (screen_fd < 0) return false;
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
