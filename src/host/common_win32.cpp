/*
 * Converts text between a code page and UTF-16, maps Win32 errors to errno values, and keeps open
 * files in one table whose indexes are the handles given out. A slot is free when its Win32 handle
 * is INVALID_HANDLE_VALUE: adopting looks for that state, lookup rejects it and releasing restores
 * it.
 */
#include "host/common_win32.h"

#include <cerrno>
#include <vector>

namespace host {
namespace {

// Far more than a run ever holds at once; a DOS program had twenty.
constexpr std::size_t kMaxOpenFiles = 256;

std::vector<OpenFile>& Table() {
  static std::vector<OpenFile> table;
  return table;
}

}  // namespace

std::wstring Widen(std::string_view text, UINT code_page) {
  // Answered early because the Win32 conversion treats a length of zero as an error.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call, without a buffer, only measures. As `size` is explicit, the result counts no
  // terminating null.
  const int length =
      MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view text, UINT code_page, bool* lossy) {
  if (lossy != nullptr) *lossy = false;
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // UTF-8 has a place for every character, and takes no such flags. A
  // character is put in no other's place ("best fit"), so that a name the
  // code page cannot write is seen as such.
  const bool checked = code_page != CP_UTF8 && lossy != nullptr;
  BOOL defaulted = FALSE;
  // Stays null for UTF-8, where the conversion fails if given this pointer; `*lossy` is then
  // false.
  BOOL* const used_default = checked ? &defaulted : nullptr;
  const DWORD flags = checked ? WC_NO_BEST_FIT_CHARS : 0;
  const int length = WideCharToMultiByte(code_page, flags, text.data(), size,
                                         nullptr, 0, nullptr, used_default);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(code_page, flags, text.data(), size, narrow.data(),
                      length, nullptr, used_default);
  if (lossy != nullptr) *lossy = defaulted != FALSE;
  return narrow;
}

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

int AdoptHandle(const OpenFile& file) {
  std::vector<OpenFile>& table = Table();
  // The lowest free slot is reused: with 0, 1 and 2 open, releasing 1 makes the next adoption
  // return 1.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].handle == INVALID_HANDLE_VALUE) {
      table[i] = file;
      return static_cast<int>(i);
    }
  }
  // Tested only after the search, so a table grown to 256 slots still adopts while one of them is
  // free.
  if (table.size() >= kMaxOpenFiles) return -1;
  // Growing may move the elements, so a pointer from FileOf() must not be kept across an adoption.
  table.push_back(file);
  return static_cast<int>(table.size() - 1);
}

OpenFile* FileOf(int handle) {
  std::vector<OpenFile>& table = Table();
  if (handle < 0 || static_cast<std::size_t>(handle) >= table.size()) {
    return nullptr;
  }
  OpenFile& file = table[static_cast<std::size_t>(handle)];
  return file.handle == INVALID_HANDLE_VALUE ? nullptr : &file;
}

int ReleaseHandle(int handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return EBADF;
  // Copied out first, since clearing the slot overwrites it. The slot is free even when
  // CloseHandle() fails, so a second release of the same number gives EBADF unless it was adopted
  // again.
  const HANDLE win32 = file->handle;
  *file = OpenFile{};
  return CloseHandle(win32) ? 0 : ErrnoOf(GetLastError());
}

}  // namespace host
