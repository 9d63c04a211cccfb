// Whole files for tests: read, written, tested for and listed in one call
// each, with no failure to check (a test compares what it got instead).
#pragma once

#include <string>
#include <vector>

// The whole content of the file at `path`; "" when it cannot be read (a
// missing file reads as empty).
std::string ReadFile(const std::string& path);
// Whether a file at `path` can be opened for reading.
bool Exists(const std::string& path);
// Writes `bytes` as the whole file at `path`, creating or truncating it.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);
