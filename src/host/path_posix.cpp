#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/dos_path.h"
#include "host/path.h"

namespace host {
namespace {

// Any entry at all, a dangling symbolic link included: a name that is taken
// must not be shadowed by a case variant.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `dir` joined with `name`; "" stands for the current directory.
std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined = dir;
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

// The first name in byte order in `dir` ("" for the current directory) that
// equals `name` but for ASCII case and whose path satisfies `wanted`; ""
// when there is none or the directory cannot be listed.
template <typename Predicate>
std::string FirstCaseVariant(const std::string& dir, std::string_view name,
                             Predicate wanted) {
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return "";
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view candidate = entry->d_name;
    if (!SameIgnoringCase(candidate, name)) continue;
    if (!best.empty() && candidate >= best) continue;
    if (wanted(Join(dir, candidate))) best = candidate;
  }
  closedir(listing);
  return best;
}

// Appends `components` to `path` (a host path, "" for the current
// directory), each under its exact name when that exists, else under its
// first case variant, else as given.
std::string AppendResolved(std::string path,
                           const std::vector<std::string_view>& components) {
  // Below a missing component nothing can exist: no more lookups.
  bool missing = false;
  for (const std::string_view name : components) {
    if (missing || name == "." || name == "..") {
      path = Join(path, name);
      continue;
    }
    std::string exact = Join(path, name);
    if (Exists(exact)) {
      path = std::move(exact);
      continue;
    }
    const std::string variant =
        FirstCaseVariant(path, name, [](const std::string&) { return true; });
    if (variant.empty()) {
      missing = true;
      path = std::move(exact);
    } else {
      path = Join(path, variant);
    }
  }
  return path;
}

// A PATH entry written the way ToHostPath writes it back, so that a path
// below it passes through ToHostPath unchanged: separators single, none at
// the end, a relative one from "./". False for an entry holding a
// backslash, which ToHostPath would take for a separator.
bool SearchDirectory(std::string_view entry, std::string* dir) {
  if (entry.find('\\') != std::string_view::npos) return false;
  const bool rooted = !entry.empty() && entry[0] == '/';
  dir->assign(1, rooted ? '/' : '.');
  for (const std::string_view name : Components(entry)) {
    if (!rooted && *dir == "." && name == ".") continue;
    *dir = Join(*dir, name);
  }
  return true;
}

// Where an unmapped drive leads: below /dev/null, which POSIX makes a
// character device, so nothing can be opened, made or created there by
// anyone (the open fails with ENOTDIR). The variable's name in the path
// tells whoever reads it what is missing.
constexpr std::string_view kUnmappedDriveRoot = "/dev/null/";

}  // namespace

std::string ToHostPath(const char* dos_path) {
  const std::string_view path = dos_path == nullptr ? "" : dos_path;
  const bool has_drive = HasDrive(path);
  const std::string_view rest = has_drive ? path.substr(2) : path;
  const std::vector<std::string_view> components = Components(rest);

  std::string host;
  if (!has_drive) {
    // A host path already: relative stays relative, rooted stays rooted.
    host = AppendResolved(IsSeparator(path.empty() ? '\0' : path[0]) ? "/" : "",
                          components);
  } else {
    const std::string variable = DriveVariable(path[0]);
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0') {
      host = std::string(kUnmappedDriveRoot) + variable;
      for (const std::string_view name : components) host = Join(host, name);
    } else {
      // The mapped directory is a host path taken as it is; only the DOS
      // part below it is matched for case. A drive has but one current
      // directory here, its root, so "C:X" is "C:\X".
      std::string root = mapped;
      while (root.size() > 1 && root.back() == '/') root.pop_back();
      host = AppendResolved(std::move(root), components);
    }
  }
  // A trailing separator names a directory; keep saying so.
  if (EndsWithSeparator(rest) && (host.empty() || host.back() != '/')) {
    host += '/';
  }
  return host;
}

std::string UnmappedDriveVariable(const char* dos_path) {
  const std::string_view path = dos_path == nullptr ? "" : dos_path;
  if (!HasDrive(path)) return "";
  std::string variable = DriveVariable(path[0]);
  const char* mapped = std::getenv(variable.c_str());
  return mapped == nullptr || *mapped == '\0' ? variable : "";
}

std::string ShownHostPath(const char* dos_path) {
  std::string host = ToHostPath(dos_path);
  if (host.empty()) return host;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(host, error);
  if (error) return host;
  std::filesystem::path shown;
  for (const std::filesystem::path& part : absolute) {
    if (part != ".") shown /= part;
  }
  return shown.string();
}

DosPathVariable GetDosPathVariable(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return DosPathVariable::kUnset;
  *value = text;
  return DosPathVariable::kSet;
}

bool SearchPath(const char* name, std::string* found) {
  const std::string_view wanted = name == nullptr ? "" : name;
  // Only a bare name is searched for; one with a directory or a drive is
  // no name to look up in each directory.
  if (!IsBareName(wanted)) return false;

  // The directories in search order, each written so that ToHostPath keeps
  // a path below it as it is: relative ones start with "./".
  std::vector<std::string> dirs = {"."};
  const char* path_variable = std::getenv("PATH");
  const std::string_view entries =
      path_variable == nullptr ? "" : path_variable;
  std::size_t at = 0;
  while (path_variable != nullptr && at <= entries.size()) {
    std::size_t end = entries.find(':', at);
    if (end == std::string_view::npos) end = entries.size();
    std::string dir;
    if (SearchDirectory(entries.substr(at, end - at), &dir)) {
      dirs.push_back(std::move(dir));
    }
    at = end + 1;
  }

  for (const std::string& dir : dirs) {
    std::string candidate = Join(dir, wanted);
    if (!IsRegularFile(candidate)) {
      const std::string variant = FirstCaseVariant(dir, wanted, IsRegularFile);
      if (variant.empty()) continue;
      candidate = Join(dir, variant);
    }
    if (found != nullptr) *found = std::move(candidate);
    return true;
  }
  return false;
}

}  // namespace host
