#include <cstdlib>
#include <string>
#include <string_view>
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

// A file that can be opened as one: no directory and no device.
bool IsRegularFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// A PATH entry as cmd.exe reads it: quotes only group, and are dropped.
std::string Unquoted(std::string_view entry) {
  std::string dir;
  for (const char c : entry) {
    if (c != '"') dir += c;
  }
  return dir;
}

}  // namespace

std::string ToHostPath(const char* dos_path) {
  const std::string_view path = dos_path == nullptr ? "" : dos_path;
  if (!HasDrive(path)) return std::string(path);
  const char* mapped = std::getenv(DriveVariable(path[0]).c_str());
  if (mapped == nullptr || *mapped == '\0') return std::string(path);
  // The drive is the mapped folder, and its one current directory its
  // root, so "C:X" is "C:\X".
  const std::string_view rest = path.substr(2);
  std::string host = mapped;
  while (host.size() > 1 && IsSeparator(host.back()) &&
         host[host.size() - 2] != ':') {
    host.pop_back();
  }
  for (const std::string_view name : Components(rest)) host = Join(host, name);
  if (EndsWithSeparator(rest) && !EndsWithSeparator(host)) host += '\\';
  return host;
}

std::string UnmappedDriveVariable(const char*) { return ""; }

bool SearchPath(const char* name, std::string* found) {
  const std::string_view wanted = name == nullptr ? "" : name;
  if (!IsBareName(wanted)) return false;

  std::vector<std::string> dirs = {"."};
  const char* path_variable = std::getenv("PATH");
  const std::string_view entries =
      path_variable == nullptr ? "" : path_variable;
  std::size_t at = 0;
  while (at < entries.size()) {
    std::size_t end = entries.find(';', at);
    if (end == std::string_view::npos) end = entries.size();
    std::string dir = Unquoted(entries.substr(at, end - at));
    if (!dir.empty()) dirs.push_back(std::move(dir));
    at = end + 1;
  }

  // The file system matches names without regard to case itself.
  for (const std::string& dir : dirs) {
    std::string candidate = Join(dir, wanted);
    if (!IsRegularFile(ToHostPath(candidate.c_str()))) continue;
    if (found != nullptr) *found = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace host
