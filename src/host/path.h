// DOS paths on a modern host, and the program search path.
#pragma once

#include <string>

namespace host {

// Maps a DOS path to a host path.
//  - '\' and '/' both separate components.
//  - "X:" at the start names the host directory in the environment variable
//    MORVEN_DRIVE_X (letter upper-cased); an unmapped drive maps to a path
//    that does not exist, so an open fails as for a missing file.
//  - Without a drive the path is a host path: relative to the current
//    directory, or from the host's root when it starts with a separator.
//  - Each component that does not exist under its exact name is matched
//    without regard to case (the exact name wins; among several variants
//    the first in byte order). A component with no variant keeps the name
//    as given, so a file created through it gets exactly that name.
std::string ToHostPath(const char* dos_path);

// The full path of the first file named `name` (matched without regard to
// case) in the current directory, then in each directory of PATH in order.
// Returns false when there is none.
bool SearchPath(const char* name, std::string* found);

}  // namespace host
