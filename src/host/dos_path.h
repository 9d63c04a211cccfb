// The syntax of a DOS path, shared by the host bodies of path.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// '\' and '/' both separate components.
bool IsSeparator(char c);

// Whether `path` starts with a drive, "X:" with X an ASCII letter.
bool HasDrive(std::string_view path);

// DOS folds case for ASCII letters only; other bytes must match exactly.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The non-empty components of `path`, split at either separator.
std::vector<std::string_view> Components(std::string_view path);

bool EndsWithSeparator(std::string_view path);

// The environment variable that maps the drive `letter`: MORVEN_DRIVE_X,
// with the letter upper-cased.
std::string DriveVariable(char letter);

// Whether SearchPath() looks `name` up: a bare name, not empty, "." or
// "..", with no separator and no drive.
bool IsBareName(std::string_view name);

}  // namespace host
