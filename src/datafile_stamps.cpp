// The file-ID header, the file-name stamp and the checksum trailer.
#include <cstring>

#include "datafile.h"
#include "host/file.h"

namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCtrlZ = 0x1A;

// A file-name stamp: up to 12 characters and a NUL.
constexpr int kStampSize = 13;
constexpr int kStampNameMax = kStampSize - 1;

// A trailer is a 4-byte little-endian value whose low byte is the sum.
constexpr long kTrailerSize = 4;

}  // namespace

void DataFile::WriteFileID(const char* id) {
  Writec(kCr);
  Writec(kLf);
  Write(id, static_cast<unsigned>(std::strlen(id) + 1));
  Writec(kCr);
  Writec(kLf);
  Writec(kCtrlZ);
}

int DataFile::CheckFileID(const char* id) {
  Readc();
  Readc();
  for (const char* expected = id;; ++expected) {
    // The -1 of the end of the file is the byte 0xFF, unequal to any text.
    const auto c = static_cast<unsigned char>(Readc());
    if (c != static_cast<unsigned char>(*expected)) return 0;
    if (c == 0) break;
  }
  Readc();
  Readc();
  Readc();
  return 1;
}

void DataFile::GetFilename(const char* path, char* name) {
  const char* backslash = std::strrchr(path, '\\');
  const char* start = backslash != nullptr ? backslash + 1 : path;
  // A longer name is cut to what the stamp holds.
  std::size_t length = std::strlen(start);
  if (length > kStampNameMax) length = kStampNameMax;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = start[i];
    name[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  name[length] = '\0';
}

void DataFile::WriteFilename(const char* path) {
  char stamp[kStampSize] = {};
  GetFilename(path, stamp);
  for (const char c : stamp) Writec(static_cast<unsigned char>(c));
}

int DataFile::CheckFilename(const char* path) {
  char stored[kStampSize];
  bool complete = true;
  for (char& c : stored) {
    const int byte = Readc();
    if (byte == -1) complete = false;
    c = static_cast<char>(byte);
  }
  if (!complete) return 0;  // a stamp cut off by the end of the file
  char name[kStampSize];
  GetFilename(path, name);
  // Bounded: a stored stamp without its NUL matches no name.
  return std::strncmp(stored, name, kStampSize) == 0 ? 1 : 0;
}

namespace {

// Adds up the bytes from the position to the end of `file`, modulo 256.
// False when a byte before the end could not be read.
bool SumToEnd(DataFile& file, unsigned* sum) {
  *sum = 0;
  for (;;) {
    const int at_end = host::Eof(file.handle);
    if (at_end != 0) return at_end == 1;
    const int c = file.Readc();
    if (c == -1) return false;
    *sum = (*sum + static_cast<unsigned>(c)) & 0xFF;
  }
}

// The low byte of the trailer of the open `file`.
unsigned TrailerSum(DataFile& file) {
  file.Seek(-kTrailerSize, 2);
  return static_cast<unsigned>(file.Rlongint()) & 0xFF;
}

}  // namespace

// The checksum operations open their file through this object, which closes
// whatever it held; it is left holding no file rather than the number of a
// handle that is closed and may be reused.

void DataFile::AttachChecksum(const char* path) {
  unsigned sum = 0;
  bool summed = false;
  if (OpenFile(path, kOpenReadShared) != -1) {
    summed = SumToEnd(*this, &sum);
    Close();
  }
  if (summed && OpenFile(path, kOpenAppendExclusive) != -1) {
    Wrlongint(static_cast<long>(sum));
    Close();
  }
  handle = -1;
}

int DataFile::VerifyChecksum(const char* path) {
  if (OpenFile(path, kOpenReadShared) == -1) return 0;
  unsigned sum = 0;
  bool valid = Filelength() >= kTrailerSize && SumToEnd(*this, &sum);
  if (valid) {
    const unsigned stored = TrailerSum(*this);
    valid = ((sum - stored) & 0xFF) == stored;
  }
  Close();
  handle = -1;
  return valid ? 1 : 0;
}

void DataFile::ReplaceChecksum(const char* path) {
  if (OpenFile(path, kOpenRewriteShared) == -1) return;
  unsigned sum = 0;
  if (Filelength() >= kTrailerSize && SumToEnd(*this, &sum)) {
    sum = (sum - TrailerSum(*this)) & 0xFF;
    Seek(-kTrailerSize, 2);
    Wrlongint(static_cast<long>(sum));
  }
  Close();
  handle = -1;
}
