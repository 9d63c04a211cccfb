// DataFile: the one file type of the system. A thin layer over a host file
// handle: a sharing-mode open retried for a little over ten seconds, unbuffered
// block, byte and integer I/O, positioning, formatted text, and the file
// stamps and checksums.
#pragma once

#include <string>

#include "host/file.h"

// The access values the system passes to OpenFile (bits in host/file.h).
inline constexpr int kOpenConfig = 0x8011;      // binary, read, deny all
inline constexpr int kOpenUpdate = 0x8014;      // binary, read/write, deny all
inline constexpr int kOpenReadShared = 0x8021;  // binary, read, deny write
inline constexpr int kOpenReadDenyNone = 0x8041;     // binary, read, deny none
inline constexpr int kOpenAppendShared = 0x8922;     // binary, write, append,
                                                     // create, deny write
inline constexpr int kOpenAppendExclusive = 0x8812;  // binary, write, append,
                                                     // deny all, no create
inline constexpr int kOpenRewriteShared = 0x8024;    // binary, read/write,
                                                     // deny write
inline constexpr int kPermissionWritable = 0x0080;

// Text longer than this is cut by Writes().
inline constexpr int kWritesMaxText = 499;

// Why the last OpenFile() that failed ended before its window, when it was
// refused by permission or its directory is not there: its path as given,
// and error EPERM (`writing`: the open may write) or the directory's
// trouble's. Error 0 when the last failure was another, or none failed.
struct OpenRefusal {
  std::string path;
  int error = 0;
  bool writing = false;
  host::DirectoryTrouble directory;
};
const OpenRefusal& LastOpenRefusal();

// Forgets the last refusal, as in a process that has opened nothing.
void ForgetOpenRefusal();

// The line that says so under an exit code, when the last refusal was of
// `path` ("" otherwise): "Refused, not held: its permissions do not let
// Morven write it" (or read), "Not a directory: <host path>", "No such
// directory: <host path>", "No such drive: Q:". Host text as it stands.
std::string OpenRefusalText(const char* path);

class DataFile {
 public:
  DataFile() = default;
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  // No destructor on purpose: the owner closes the file with Close().

  // Closes the file held, then opens `path`, retrying for a little over ten
  // seconds, until a signal asks the run to stop; what no wait changes fails
  // at once (LastOpenRefusal()). A wait of a second or more is said on the
  // screen. Returns the new handle (kept in `handle`), or -1 with the object
  // holding no file.
  int OpenFile(const char* path, int access);
  int OpenFile(const char* path, int access, int permission);

  // Lets the board that wants the file in (host::LetBoardIn()), takes the
  // file back within the retry window as OpenFile() waits (its notice names
  // `path`; a signal stops it) and goes back to `position`. False when the
  // board kept the file (it stays open here, the board let in) or the seek
  // failed.
  bool LetBoardIn(const char* path, long position);

  // 0, or -1 (a closed object, or a failed close: `handle` is then kept).
  int Close();

  // Results as the host calls give them (host/file.h); -1 on a closed object.
  int Read(void* buffer, unsigned length);
  int Write(const void* buffer, unsigned length);
  // At byte `offset`, the position unchanged (host::WriteAt).
  int WriteAt(const void* buffer, unsigned length, long offset);
  long Seek(long offset, int origin);
  long Tell();
  long Filelength();
  int Chsize(long size);  // the file cut or extended to `size`: 0, or -1
  // The data written put on the disk (host::FlushData): 0, or -1.
  int Flush();

  // For a file opened with append under a sharing mode that keeps other
  // writers out: writes the `length` bytes whole, or leaves the file as it
  // was. A write that fails or falls short (a full disk) is undone, the
  // file cut back to its length before it. Returns `length`, or -1.
  int Append(const void* buffer, unsigned length);

  int Readc();  // the byte 0..255, or -1 (end or failure)
  void Writec(unsigned char c);
  // Kept, with Convertint and the stamps, as the DataFile's; the run uses none.
  int Rint();                  // 2 bytes little-endian, in 16 bits
  long Rlongint();             // 4 bytes little-endian, in 32 bits
  void Wrint(int value);       // low byte first
  void Wrlongint(long value);  // lowest byte first

  // Formats into a 500-byte buffer (text past 499 characters is cut) and
  // writes it without its NUL. Returns the result of Write().
  int Writes(const char* format, ...) __attribute__((format(printf, 2, 3)));

  static int Convertint(int value);    // the value unchanged
  static long Convertint(long value);  // v<<24 | v<<16 | v<<8 | v, 32 bits

  // File stamps, at the position of the open file.
  void WriteFileID(const char* id);
  int CheckFileID(const char* id);
  static void GetFilename(const char* path, char* name);  // name: 13 bytes
  void WriteFilename(const char* path);
  int CheckFilename(const char* path);

  // Checksum trailers, on the file at `path`. Each opens the file through
  // this object and leaves it holding no file (`handle` -1).
  void AttachChecksum(const char* path);
  int VerifyChecksum(const char* path);
  void ReplaceChecksum(const char* path);

  int handle = -1;

 private:
  // The file taken back after host::LetBoardIn(): 0, or -1.
  int TakeBack(const char* path);
};
