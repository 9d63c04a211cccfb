// A scoped temporary directory for tests: a fresh, empty directory under the
// system's temporary directory, removed with everything in it when the
// object goes out of scope.
#pragma once

#include <string>

class TempDir {
 public:
  // Makes the directory; a test that cannot have one fails at once.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a trailing '/'.
  const std::string& path() const;

  // Writes `bytes` to the file at `relative` (with '/' between components),
  // making the directories above it, and returns the file's full path.
  // "sub/.keep" with no bytes is the way to make an empty directory "sub".
  // A file that cannot be written fails the running test.
  std::string Write(const std::string& relative, const std::string& bytes);

 private:
  std::string path_;
};
