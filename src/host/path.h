// DOS paths on a modern host, and the program search path.
#pragma once

#include <string>

namespace host {

// Maps a DOS path to a host path.
//  - '\' and '/' both separate components; repeated separators count as
//    one, and a trailing one is kept (the path names a directory).
//  - "X:" at the start (either case) names the host directory in the
//    environment variable MORVEN_DRIVE_X (letter upper-cased), taken as it
//    is: "C:\BBS\X" is "<that dir>/BBS/X". Every drive's current directory
//    is its root, so "C:BBS\X" is the same path, and "C:" alone is the
//    mapped directory itself.
//  - A drive whose variable is unset or empty maps below /dev/null, as
//    "/dev/null/MORVEN_DRIVE_X/BBS/X": nothing can be opened, created or
//    made there (the host says ENOTDIR), so an open fails as for a file
//    that is missing.
//  - Without a drive the path is a host path: relative to the current
//    directory (and given back relative), or from the host's root when it
//    starts with a separator.
//  - Each component that does not exist under its exact name is matched
//    against the names in its directory without regard to ASCII case (other
//    bytes must be equal): the exact name wins; among several variants the
//    first in byte order. A component with no variant keeps the name as
//    given, and so does everything below it, so a file created through the
//    result gets exactly that name unless a case variant already exists.
//    "." and ".." are kept as they are and not looked up.
//  - The directory is listed only when the exact name is missing; one that
//    cannot be listed leaves the name as given.
//  - No length limit: the result may be longer than any DOS path.
//
// On Windows a DOS path is the host's own and comes back unchanged: drive
// letters as they are, either separator, case left to the file system. Only
// a drive whose MORVEN_DRIVE_X is set and not empty is mapped: "C:\BBS\X" is
// "<that folder>\BBS\X", and "C:X" is "<that folder>\X". A DOS path's bytes
// are characters of the board's code page, the host's OEM one (437 unless
// it is set otherwise), as DOS programs name files: the byte 0x8E of
// "D\x8ETA" is "Ä" in code page 437. The host layer opens the wide form
// (common_win32.h); the result here is in that code page too.
std::string ToHostPath(const char* dos_path);

// The environment variable that would map the drive of `dos_path`
// ("MORVEN_DRIVE_C") when it is unset or empty, so that nothing on that
// drive can ever be opened; "" for a path without a drive or on a mapped
// one. On Windows a drive without its variable is the host's own: "".
std::string UnmappedDriveVariable(const char* dos_path);

// What GetDosPathVariable() found.
enum class DosPathVariable {
  kUnset,
  kSet,
  kNotInCodePage,  // Windows: a character of it has no place in the board's
                   // code page, so no DOS path names that directory
};

// The environment variable `name` as a DOS path into `*value` (TELEGARD);
// `*value` is left as it was unless it is kSet. On POSIX its bytes as they
// are. On Windows in the board's code page (see ToHostPath()), as a DOS
// program reads its environment, its quotes dropped as PATH's are (they
// only group).
DosPathVariable GetDosPathVariable(const char* name, std::string* value);

// What a message names for `dos_path`: the path the open is given. On
// POSIX ToHostPath's result, made absolute from the current directory,
// with no "." components. On Windows ToHostPath's result as the host
// resolves it for the open (GetFullPathNameW): a UNC path ("\\server\share\",
// "//srv/") in its place, in '\', without "." and ".."; a relative one from
// the current directory or drive; a device name ("COM1:") as the device
// ("\\.\COM1"); a "\\?\" path exactly. "" for an empty path.
std::string ShownHostPath(const char* dos_path);

// Looks for the file `name` in the current directory, then in each
// directory of PATH in order (entries separated by ':'; an empty one is the
// current directory). In each directory the exact name is taken when it is
// a regular file, else the first name in byte order that matches it without
// regard to ASCII case and is one; directories and other non-regular
// entries never count. The first directory with a hit wins.
//
// Returns true and sets *found (when `found` is not null) to the file's
// path: "./NAME" in the current directory, "<entry>/NAME" for an absolute
// PATH entry and "./<entry>/NAME" for a relative one, with NAME as it is
// on disk. A relative result is relative to the current directory at the
// time of the call. ToHostPath gives the result back unchanged, so it can
// be opened as it is. A PATH entry holding a backslash cannot be written
// that way and is passed over.
//
// Returns false, leaving *found untouched, when no directory holds such a
// file, and for a name that is not bare: empty, "." or "..", or holding a
// separator or a drive.
//
// On Windows PATH entries are separated by ';' and may be quoted; an empty
// one is passed over, and so is one that the board's code page cannot write
// (see ToHostPath()). A hit is "<entry>\NAME" (".\NAME" in the current
// directory) in that code page, the name as given: the file system matches
// case itself. Only a file that is no directory and no device counts.
bool SearchPath(const char* name, std::string* found);

}  // namespace host
