// Whole files for tests: read, written, tested for and listed in one call
// each, with no failure to check (a test compares what it got instead).
#pragma once

#include <map>
#include <string>
#include <vector>

// The whole content of the file at `path`; "" when it cannot be read (a
// missing file reads as empty).
std::string ReadFile(const std::string& path);
// Whether a file at `path` can be opened for reading.
bool Exists(const std::string& path);
// The size in bytes of the file at `path`; -1 when there is none.
long FileSize(const std::string& path);
// Writes `bytes` as the whole file at `path`, creating or truncating it.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// Everything under a directory, for tests that a run left it as it found
// it: each file's and directory's path below `root` ("DATA/USERS.DAT"), with
// its bytes (none for a directory) and modification time.
struct TreeEntry {
  std::string bytes;
  long long modified_ns = 0;
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;
Tree TreeOf(const std::string& root);
// The paths that differ between two trees (added, removed or changed), in
// order; empty when they are the same.
std::vector<std::string> ChangedPaths(const Tree& before, const Tree& after);
