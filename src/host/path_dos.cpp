#include <dos.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "host/dos_path.h"
#include "host/path.h"

namespace host {
namespace {

// A file that can be opened as a data file: DOS gives its attributes (INT
// 21h function 4300h), and neither a directory nor a volume label counts.
// A device name (CON, NUL) has no attributes to give.
bool IsRegularFile(const std::string& path) {
  unsigned attributes = 0;
  if (_dos_getfileattr(path.c_str(), &attributes) != 0) return false;
  return (attributes & (_A_SUBDIR | _A_VOLID)) == 0;
}

// `dir` joined with `name` by a backslash.
std::string Join(std::string dir, std::string_view name) {
  if (!dir.empty() && !IsSeparator(dir.back()) && dir.back() != ':') {
    dir += '\\';
  }
  dir += name;
  return dir;
}

}  // namespace

// On DOS a DOS path is the host's own: drives, separators and case are
// DOS's to resolve.
std::string ToHostPath(const char* dos_path) {
  return dos_path == nullptr ? "" : dos_path;
}

// The full name DOS itself makes of the path (TRUENAME, INT 21h function
// 60h: the drive, the directories from the root, "." and ".." taken out, in
// capitals), which it makes for a file that is not there too.
std::string ShownHostPath(const char* dos_path) {
  const std::string path = ToHostPath(dos_path);
  if (path.empty()) return path;
  char full[FILENAME_MAX];
  if (_truename(path.c_str(), full) == nullptr) return path;
  return full;
}

std::string UnmappedDriveVariable(const char*) { return ""; }

// DOS's environment is in the board's own code page: its bytes as they are.
DosPathVariable GetDosPathVariable(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return DosPathVariable::kUnset;
  *value = text;
  return DosPathVariable::kSet;
}

// PATH's entries are separated by ';', as COMMAND.COM reads them; an empty
// one is passed over. DOS matches names without regard to case itself.
bool SearchPath(const char* name, std::string* found) {
  const std::string_view wanted = name == nullptr ? "" : name;
  if (!IsBareName(wanted)) return false;
  std::string candidate = Join(".", wanted);
  if (IsRegularFile(candidate)) {
    if (found != nullptr) *found = std::move(candidate);
    return true;
  }
  const char* variable = std::getenv("PATH");
  const std::string_view entries = variable == nullptr ? "" : variable;
  std::size_t at = 0;
  while (at < entries.size()) {
    std::size_t end = entries.find(';', at);
    if (end == std::string_view::npos) end = entries.size();
    const std::string_view dir = entries.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    candidate = Join(std::string(dir), wanted);
    if (!IsRegularFile(candidate)) continue;
    if (found != nullptr) *found = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace host
