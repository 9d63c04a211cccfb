/*
 * Splits and classifies DOS paths by their characters alone, without asking the host about any
 * file. Components() returns views into the caller's text, which must outlive them.
 */
#include "host/dos_path.h"

namespace host {
namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0]);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // An empty run between separators is dropped: "C:\a//b\" gives "C:", "a" and "b".
    if (end > at) components.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return components;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && IsSeparator(path.back());
}

std::string DriveVariable(char letter) {
  std::string variable = "MORVEN_DRIVE_";
  // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43) and keeps 'C'; this holds for letters only,
  // as '1' (0x31) would become 0x11.
  variable += static_cast<char>(letter & ~0x20);  // ASCII upper case
  return variable;
}

bool IsBareName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && !HasDrive(name) &&
         name.find_first_of("\\/") == std::string_view::npos;
}

}  // namespace host
