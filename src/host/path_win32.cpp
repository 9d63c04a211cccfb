#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/common_win32.h"
#include "host/dos_path.h"
#include "host/path.h"

namespace host {
namespace {

// `dir` joined with `name` by a backslash.
std::string Join(std::string dir, std::string_view name) {
  if (!dir.empty() && !IsSeparator(dir.back()) && dir.back() != ':') {
    dir += '\\';
  }
  dir += name;
  return dir;
}

bool IsWideSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A file that can be opened as one: no directory and no device.
bool IsRegularFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// A PATH entry as cmd.exe reads it: quotes only group, and are dropped.
std::wstring Unquoted(std::wstring_view entry) {
  std::wstring dir;
  for (const wchar_t c : entry) {
    if (c != L'"') dir += c;
  }
  return dir;
}

// The environment variable `name` as the environment holds it (in UTF-16,
// whatever the code pages); null when it is not set.
const wchar_t* WideVariable(const std::string& name) {
  return _wgetenv(Widen(name).c_str());
}

// A path the host takes as it stands, with no resolution at all: "\\?\".
bool IsVerbatim(std::wstring_view path) {
  return path.size() >= 4 && path.substr(0, 4) == L"\\\\?\\";
}

}  // namespace

std::wstring WideHostPath(const char* dos_path) {
  const std::string_view path = dos_path == nullptr ? "" : dos_path;
  const wchar_t* mapped =
      HasDrive(path) ? WideVariable(DriveVariable(path[0])) : nullptr;
  if (mapped == nullptr || *mapped == L'\0') {
    return Widen(path, kDosCodePage);
  }
  // The drive is the mapped folder, and its one current directory its
  // root, so "C:X" is "C:\X".
  const std::string_view rest = path.substr(2);
  std::wstring host = mapped;
  while (host.size() > 1 && IsWideSeparator(host.back()) &&
         host[host.size() - 2] != L':') {
    host.pop_back();
  }
  for (const std::string_view name : Components(rest)) {
    if (!host.empty() && !IsWideSeparator(host.back()) && host.back() != L':') {
      host += L'\\';
    }
    host += Widen(name, kDosCodePage);
  }
  if (EndsWithSeparator(rest) && !IsWideSeparator(host.back())) host += L'\\';
  return host;
}

std::string ToHostPath(const char* dos_path) {
  return Narrow(WideHostPath(dos_path), kDosCodePage);
}

std::string ShownHostPath(const char* dos_path) {
  const std::wstring host = WideHostPath(dos_path);
  if (host.empty() || IsVerbatim(host)) return Narrow(host, kDosCodePage);
  // Any other as the open resolves it, which GetFullPathNameW() does alike:
  // a UNC path ("\\server\share\", "//srv/") in its place, '/' made '\',
  // "." and ".." taken out, a relative path from the current directory, the
  // current drive's root or that drive's own current directory, and a
  // device name ("COM1:") as the device.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(
        host.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return Narrow(host, kDosCodePage);
    if (n < full.size()) {
      full.resize(n);
      return Narrow(full, kDosCodePage);
    }
    full.resize(n);
  }
}

std::string UnmappedDriveVariable(const char*) { return ""; }

DosPathVariable GetDosPathVariable(const char* name, std::string* value) {
  const wchar_t* wide = WideVariable(name);
  if (wide == nullptr) return DosPathVariable::kUnset;
  bool lossy = false;
  std::string text = Narrow(Unquoted(wide), kDosCodePage, &lossy);
  if (lossy) return DosPathVariable::kNotInCodePage;
  *value = std::move(text);
  return DosPathVariable::kSet;
}

bool SearchPath(const char* name, std::string* found) {
  const std::string_view wanted = name == nullptr ? "" : name;
  if (!IsBareName(wanted)) return false;

  // The directories as DOS paths, in the board's code page: an entry that
  // it cannot write names no directory a DOS path could, and is passed over.
  std::vector<std::string> dirs = {"."};
  const wchar_t* path_variable = WideVariable("PATH");
  const std::wstring_view entries =
      path_variable == nullptr ? L"" : path_variable;
  std::size_t at = 0;
  while (at < entries.size()) {
    std::size_t end = entries.find(L';', at);
    if (end == std::wstring_view::npos) end = entries.size();
    const std::wstring dir = Unquoted(entries.substr(at, end - at));
    bool lossy = false;
    std::string dos = Narrow(dir, kDosCodePage, &lossy);
    if (!dos.empty() && !lossy) dirs.push_back(std::move(dos));
    at = end + 1;
  }

  // The file system matches names without regard to case itself.
  for (const std::string& dir : dirs) {
    std::string candidate = Join(dir, wanted);
    if (!IsRegularFile(WideHostPath(candidate.c_str()))) continue;
    if (found != nullptr) *found = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace host
