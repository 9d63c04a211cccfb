#include <dos.h>
#include <stdio.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/bodies.h"
#include "host/file.h"
#include "host/path.h"
#include "host/process.h"
#include "host/temp_file.h"

namespace host {
namespace {

// A DOS name has eight characters and an extension of three: a temporary is
// "MV", six letters or digits and the final name's extension.
constexpr char kPrefix[] = "MV";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kUniqueLength = 6;

// The directory part of `path` with its separator ("" for the current
// directory, "X:" for a drive's), and the name after it.
std::string DirectoryOf(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";
}

// The extension of a name, with its dot ("" when it has none).
std::string ExtensionOf(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

bool IsUpperAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Whether `name` (as a directory search gives it, in capitals) has the
// pattern of a temporary.
bool IsTemporary(const std::string& name) {
  if (name.size() < kPrefixLength + kUniqueLength ||
      name.compare(0, kPrefixLength, kPrefix) != 0) {
    return false;
  }
  for (std::size_t i = kPrefixLength; i < kPrefixLength + kUniqueLength; ++i) {
    if (!IsUpperAlnum(name[i])) return false;
  }
  return name.size() == kPrefixLength + kUniqueLength ||
         name[kPrefixLength + kUniqueLength] == '.';
}

// Removes the temporaries of `extension` in `directory` that no live
// TempFile holds: a live one holds its file deny-all, so an open that denies
// all is refused while it lives.
void RemoveStale(const std::string& directory, const std::string& extension) {
  const std::string pattern = directory + kPrefix + "??????" + extension;
  _find_t found{};
  for (unsigned error =
           _dos_findfirst(pattern.c_str(), _A_NORMAL | _A_ARCH, &found);
       error == 0; error = _dos_findnext(&found)) {
    const std::string name = found.name;
    if (!IsTemporary(name)) continue;
    const std::string path = directory + name;
    const int held = Open(path.c_str(), kAccessReadWrite | kShareDenyAll);
    if (held == -1) continue;
    Close(held);
    std::remove(path.c_str());
  }
}

std::string UniqueLetters() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static bool seeded = false;
  if (!seeded) {
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^
               static_cast<unsigned>(std::clock()));
    seeded = true;
  }
  std::string letters;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    letters += kAlphabet[std::rand() % (sizeof kAlphabet - 1)];
  }
  return letters;
}

bool Exists(const std::string& path, bool* directory = nullptr) {
  unsigned attributes = 0;
  const bool exists = _dos_getfileattr(path.c_str(), &attributes) == 0;
  if (directory != nullptr) *directory = exists && (attributes & _A_SUBDIR);
  return exists;
}

}  // namespace

// A new file gets DOS's attributes for one (`like` has no permission bits to
// copy: DOS has no owners).
int TempFile::Create(const char* final_path, int /*like*/) {
  Discard();
  const std::string target = ToHostPath(final_path);
  const std::string directory = DirectoryOf(target);
  const std::string extension = ExtensionOf(target.substr(directory.size()));
  RemoveStale(directory, extension);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = directory + kPrefix + UniqueLetters() + extension;
    if (Exists(path)) continue;
    const int handle =
        Open(path.c_str(), kAccessReadWrite | kShareDenyAll | kAccessCreate,
             kPermissionWrite);
    if (handle == -1) return -1;
    if (Filelength(handle) != 0) {  // another's, made meanwhile
      Close(handle);
      continue;
    }
    handle_ = handle;
    flushed_ = false;
    through_buffer_ = true;
    path_ = std::move(path);
    final_path_ = target;
    return 0;
  }
  return -1;
}

long TempFile::CopyStep(int source) {
  if (handle_ == -1) return -1;
  flushed_ = false;
  return CopyThroughBuffer(source, handle_);
}

int TempFile::Flush() {
  if (handle_ == -1) return -1;
  flushed_ = FlushData(handle_) == 0;
  return flushed_ ? 0 : -1;
}

// DOS renames onto no existing name and renames no open file: the old file
// is first moved aside under a temporary name of its own, the new one put in
// its place, and only then is the old one removed; a failure between puts
// the old one back. A directory under the final name stays where it is, as
// a rename over it fails on the other hosts.
int TempFile::Keep() {
  if (handle_ == -1) return -1;
  const bool flushed = flushed_ || FlushData(handle_) == 0;
  if (!flushed || InterruptSignal() != 0 || Close(handle_) != 0) {
    Discard();
    return -1;
  }
  handle_ = -1;
  const std::string directory = DirectoryOf(final_path_);
  const std::string aside = directory + kPrefix + UniqueLetters() +
                            ExtensionOf(final_path_.substr(directory.size()));
  bool directory_there = false;
  const bool had_old = Exists(final_path_, &directory_there);
  if (directory_there ||
      (had_old && std::rename(final_path_.c_str(), aside.c_str()) != 0)) {
    Discard();
    return -1;
  }
  if (std::rename(path_.c_str(), final_path_.c_str()) != 0) {
    if (had_old) std::rename(aside.c_str(), final_path_.c_str());
    Discard();
    return -1;
  }
  path_.clear();
  if (had_old) std::remove(aside.c_str());
  return 0;
}

void TempFile::Discard() {
  if (handle_ != -1) {
    Close(handle_);
    handle_ = -1;
  }
  if (!path_.empty()) {
    std::remove(path_.c_str());
    path_.clear();
  }
}

}  // namespace host
