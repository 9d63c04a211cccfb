// The file services of file.h on DOS handles, through DOS's own calls (INT
// 21h): an open names its sharing mode and DOS (SHARE, or the DOS of an
// emulator) enforces it against every other open of the file.
#include <dos.h>
#include <dpmi.h>
#include <go32.h>
#include <io.h>
#include <sys/movedata.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "host/bodies.h"
#include "host/file.h"
#include "host/path.h"

namespace host {
namespace {

// The errno that stands for a DOS error code (EIO for one without a
// counterpart).
int ErrnoOf(unsigned dos_error) {
  switch (dos_error) {
    case 0x01:  // function not supported
      return ENOSYS;
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x0F:  // invalid drive
      return ENOENT;
    case 0x04:
      return EMFILE;
    case 0x05:  // access denied
    case 0x13:  // write-protected disk
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return EACCES;
    case 0x06:
      return EBADF;
    case 0x08:
      return ENOMEM;
    case 0x0C:  // invalid access code
      return EINVAL;
    case 0x50:
      return EEXIST;
    default:
      return EIO;
  }
}

int FailDos(unsigned dos_error) { return Fail(ErrnoOf(dos_error)); }

// What the program knows of each DOS handle it opened.
struct OpenFile {
  bool open = false;
  bool readable = false;
  bool writable = false;
  bool append = false;
  unsigned long long id = 0;  // of its full name (FileId)
  long position = 0;          // the handle's, as the program sees it
  long dos_position = 0;      // DOS's own; -1 when not known
};
constexpr int kMaxHandles = 256;
OpenFile files[kMaxHandles];

OpenFile* FileOf(int handle) {
  if (handle < 0 || handle >= kMaxHandles || !files[handle].open) {
    return nullptr;
  }
  return &files[handle];
}

// DOS has no file numbers: a file is told by its full name as DOS resolves
// it (TRUENAME, INT 21h function 60h: drive, directories and 8.3 name in
// capitals, whatever way the path took there), hashed (FNV-1a).
unsigned long long FileId(const char* path) {
  char full[FILENAME_MAX];
  if (_truename(path, full) == nullptr) return 0;
  unsigned long long hash = 14695981039346656037ULL;
  for (const char* c = full; *c != '\0'; ++c) {
    hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
  }
  return hash;
}

// The DOS sharing mode of an open: deny-all (10h), deny-write (20h), or the
// compatibility mode (00h) without sharing bits; 80h keeps the handle from
// the programs this one starts.
unsigned OpenMode(int access, unsigned rights) {
  unsigned mode = rights | 0x80;
  if (access & kShareDenyAll) {
    mode |= 0x10;
  } else if (access & kShareDenyWrite) {
    mode |= 0x20;
  }
  return mode;
}

// INT 21h function 6Ch (DOS 4 and later): opens `path` with `mode`, creating
// it with `attributes` when it is missing, in one call that keeps the
// sharing mode. The DOS error code, 0 on success.
unsigned ExtendedOpen(const char* path, unsigned mode, unsigned attributes,
                      int* handle) {
  const std::size_t length = std::strlen(path) + 1;
  if (length > _go32_info_block.size_of_transfer_buffer) return 0x03;
  dosmemput(path, length, __tb);
  __dpmi_regs regs{};
  regs.x.ax = 0x6C00;
  regs.x.bx = static_cast<unsigned short>(mode);
  regs.x.cx = static_cast<unsigned short>(attributes);
  regs.x.dx = 0x0011;  // open it if it exists, else create it
  regs.x.ds = static_cast<unsigned short>(__tb >> 4);
  regs.x.si = static_cast<unsigned short>(__tb & 0x0F);
  __dpmi_int(0x21, &regs);
  if (regs.x.flags & 1) return regs.x.ax;
  *handle = regs.x.ax;
  return 0;
}

// Opens `path`, creating it when it is missing: the extended open, or
// where the DOS has none, a create of a new file and an open with the
// sharing mode.
unsigned OpenOrCreate(const char* path, unsigned mode, unsigned attributes,
                      int* handle) {
  unsigned error = ExtendedOpen(path, mode, attributes, handle);
  if (error != 0x01) return error;
  error = _dos_open(path, mode, handle);
  if (error != 0x02) return error;
  int created = -1;
  error = _dos_creatnew(path, attributes & ~_A_RDONLY, &created);
  if (error != 0 && error != 0x50) return error;
  if (error == 0) _dos_close(created);
  return _dos_open(path, mode, handle);
}

// Whether the handle is a device (CON, NUL, a printer), as the IOCTL call
// (INT 21h function 4400h) tells.
bool IsDevice(int handle) {
  __dpmi_regs regs{};
  regs.x.ax = 0x4400;
  regs.x.bx = static_cast<unsigned short>(handle);
  __dpmi_int(0x21, &regs);
  return (regs.x.flags & 1) == 0 && (regs.x.dx & 0x80) != 0;
}

}  // namespace

int Open(const char* path, int access, int permission) {
  OpenFile file;
  unsigned rights = 0;
  switch (access & (kAccessRead | kAccessWrite | kAccessReadWrite)) {
    case kAccessRead:
      rights = 0;
      file.readable = true;
      break;
    case kAccessWrite:
      rights = 1;
      file.writable = true;
      break;
    case kAccessReadWrite:
      rights = 2;
      file.readable = file.writable = true;
      break;
    default:
      return Fail(EINVAL);
  }
  file.append = (access & kAccessAppend) != 0;
  const std::string dos_path = ToHostPath(path);
  const unsigned mode = OpenMode(access, rights);
  const unsigned attributes =
      (permission & kPermissionWrite) ? _A_NORMAL : _A_RDONLY;
  int handle = -1;
  const unsigned error =
      (access & kAccessCreate)
          ? OpenOrCreate(dos_path.c_str(), mode, attributes, &handle)
          : _dos_open(dos_path.c_str(), mode, &handle);
  if (error != 0) return FailDos(error);
  // DOS opens a device (NUL, CON, COM1) by name like a file; it is no data
  // file.
  if (IsDevice(handle) || handle >= kMaxHandles) {
    _dos_close(handle);
    return Fail(EACCES);
  }
  file.open = true;
  file.id = FileId(dos_path.c_str());
  files[handle] = file;
  return handle;
}

namespace {

// Whether the drive of a path ("Q:") is one DOS has: INT 21h function 36h
// (the free space) answers FFFFh for a drive that is not there.
bool DriveExists(char letter) {
  __dpmi_regs regs{};
  regs.h.ah = 0x36;
  regs.h.dl = static_cast<unsigned char>((letter & ~0x20) - 'A' + 1);
  __dpmi_int(0x21, &regs);
  return regs.x.ax != 0xFFFF;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The DOS attributes of `path` into *attributes: 0, or DOS's error code.
unsigned AttributesOf(const std::string& path, unsigned* attributes) {
  return _dos_getfileattr(path.c_str(), attributes);
}

// A directory that DOS says is not there (file or path not found).
bool NothingAt(unsigned dos_error) {
  return dos_error == 0x02 || dos_error == 0x03;
}

// `path` up to its last separator, without it; "" when it has none.
std::string Above(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  if (cut == 0) return "";
  return path.substr(0, cut - 1);
}

// A drive's root ("Q:" or "Q:\\", or "" and "\\" for the current one), which
// no attributes call answers for.
bool IsRoot(const std::string& directory) {
  return directory.empty() || directory == "\\" || directory == "/" ||
         (directory.size() == 2 && directory[1] == ':');
}

}  // namespace

DirectoryTrouble MissingDirectory(const char* path) {
  const std::string dos_path = ToHostPath(path);
  const bool drive = dos_path.size() >= 2 && dos_path[1] == ':';
  if (drive && !DriveExists(dos_path[0])) {
    return {ENOENT, dos_path.substr(0, 2), true};
  }
  std::size_t slash = dos_path.size();
  while (slash > 0 && !IsSeparator(dos_path[slash - 1])) --slash;
  if (slash == 0) return {};
  const std::string directory = dos_path.substr(0, slash - 1);
  if (IsRoot(directory)) return {};
  unsigned attributes = 0;
  unsigned error = AttributesOf(directory, &attributes);
  if (error == 0) {
    if ((attributes & _A_SUBDIR) != 0) return {};
    return {ENOTDIR, directory};
  }
  if (!NothingAt(error)) return {};
  // Up to what is there.
  for (std::string above = Above(directory); !IsRoot(above);
       above = Above(above)) {
    error = AttributesOf(above, &attributes);
    if (error == 0) {
      if ((attributes & _A_SUBDIR) != 0) break;
      return {ENOTDIR, above};
    }
    if (!NothingAt(error)) return {};
  }
  return {ENOENT, directory};
}

int Close(int handle) {
  if (FileOf(handle) == nullptr) return Fail(EBADF);
  files[handle] = OpenFile{};
  if (const unsigned error = _dos_close(handle)) return FailDos(error);
  return 0;
}

namespace {

// Each call of DOS goes down to real mode and back through the DPMI host,
// which costs as much as a short read: the handle's position is kept here,
// and DOS's own moved to it only before a read or a write that needs it.
// So WriteAt() is one move and one write, and Tell() no call at all.
bool Sync(OpenFile& file, int handle) {
  if (file.dos_position == file.position) return true;
  if (lseek(handle, file.position, SEEK_SET) != file.position) {
    file.dos_position = -1;
    return false;
  }
  file.dos_position = file.position;
  return true;
}

// Moves DOS's position of the handle to `offset` for a write there.
bool MoveTo(OpenFile& file, int handle, long offset) {
  if (file.dos_position == offset) return true;
  if (lseek(handle, offset, SEEK_SET) != offset) {
    file.dos_position = -1;
    return false;
  }
  file.dos_position = offset;
  return true;
}

// Writes the whole length at DOS's position of the handle. A write of no
// bytes would set the file's length there (INT 21h function 40h with CX 0),
// so none is made. DOS writes less than asked only when the disk is full.
int WriteAll(OpenFile& file, int handle, const void* buffer, unsigned length) {
  if (length == 0) return 0;
  const unsigned wanted = length > INT_MAX ? INT_MAX : length;
  const ssize_t n = _write(handle, buffer, wanted);
  if (n < 0) return Fail(errno);
  file.dos_position += n;
  if (n == 0) return Fail(ENOSPC);
  return static_cast<int>(n);
}

}  // namespace

int Read(int handle, void* buffer, unsigned length) {
  DeviceReads(handle, length);
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->readable) return Fail(EBADF);
  if (!Sync(*file, handle)) return Fail(errno ? errno : EIO);
  const unsigned wanted = length > INT_MAX ? INT_MAX : length;
  auto* bytes = static_cast<char*>(buffer);
  unsigned done = 0;
  while (done < wanted) {
    const ssize_t n = _read(handle, bytes + done, wanted - done);
    if (n < 0) {
      if (done == 0) return Fail(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  file->position += done;
  file->dos_position = file->position;
  return static_cast<int>(done);
}

int Write(int handle, const void* buffer, unsigned length) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (file->append) {
    const long end = lseek(handle, 0, SEEK_END);
    if (end < 0) {
      file->dos_position = -1;
      return Fail(errno);
    }
    file->position = file->dos_position = end;
  } else if (!Sync(*file, handle)) {
    return Fail(errno ? errno : EIO);
  }
  const int written = WriteAll(*file, handle, buffer, length);
  if (written > 0) file->position += written;
  return written;
}

int WriteAt(int handle, const void* buffer, unsigned length, long offset) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (offset < 0) return Fail(EINVAL);
  if (!MoveTo(*file, handle, offset)) return Fail(errno ? errno : EIO);
  const unsigned taken = DeviceTakes(handle, length, offset);
  const int written = WriteAll(*file, handle, buffer, taken);
  if (taken == length || written < 0) return written;
  return written > 0 ? written : Fail(EIO);
}

// DOS moves a handle before the start of its file without a word: such a
// move is refused here.
long Lseek(int handle, long offset, int origin) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  long base = 0;
  switch (origin) {
    case 0:
      break;
    case 1:
      base = file->position;
      break;
    case 2:
      base = filelength(handle);
      break;
    default:
      return Fail(EINVAL);
  }
  if (base < 0) return Fail(errno);
  if (offset < 0 && base + offset < 0) return Fail(EINVAL);
  file->position = base + offset;
  return file->position;
}

// DJGPP's filelength() moves DOS's position to the end and back.
long Filelength(int handle) {
  if (FileOf(handle) == nullptr) return Fail(EBADF);
  const long length = filelength(handle);
  return length < 0 ? Fail(errno) : length;
}

// A file grows by zero bytes written at its end: DOS's own way (a write of
// no bytes past the end) leaves what the disk held there.
int Chsize(int handle, long size) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  const long length = filelength(handle);
  if (length < 0) return Fail(errno);
  if (size <= length) {
    if (!MoveTo(*file, handle, size) || _write(handle, "", 0) != 0) {
      return Fail(EIO);
    }
    return 0;
  }
  if (!MoveTo(*file, handle, length)) return Fail(EIO);
  static const char zeros[4096] = {};
  for (long left = size - length; left > 0;) {
    const unsigned step =
        left < static_cast<long>(sizeof zeros) ? left : sizeof zeros;
    if (WriteAll(*file, handle, zeros, step) != static_cast<int>(step)) {
      return -1;
    }
    left -= step;
  }
  return 0;
}

namespace {

// A DOS date and time (two seconds' resolution) as one number.
unsigned long long Stamp(unsigned date, unsigned time) {
  return (static_cast<unsigned long long>(date) << 16) | time;
}

}  // namespace

// DOS keeps a length and the last write's date and time to two seconds, and
// writes both into the directory when the handle is committed or closed.
int GetFileVersion(int handle, FileVersion* version) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  unsigned date = 0;
  unsigned time = 0;
  if (const unsigned error = _dos_getftime(handle, &date, &time)) {
    return FailDos(error);
  }
  const long length = filelength(handle);
  if (length < 0) return Fail(errno);
  version->device = 0;
  version->file = file->id;
  version->size = static_cast<unsigned long long>(length);
  version->modified = Stamp(date, time);
  version->changed = 0;
  return 0;
}

// The directory entry, as a search for the name finds it: no open, so no
// sharing is met.
int GetPathVersion(const char* path, FileVersion* version) {
  const std::string dos_path = ToHostPath(path);
  _find_t found{};
  if (const unsigned error = _dos_findfirst(
          dos_path.c_str(),
          _A_NORMAL | _A_RDONLY | _A_HIDDEN | _A_SYSTEM | _A_ARCH, &found)) {
    return FailDos(error);
  }
  version->device = 0;
  version->file = FileId(dos_path.c_str());
  version->size = found.size;
  version->modified = Stamp(found.wr_date, found.wr_time);
  version->changed = 0;
  return 0;
}

// DOS's sharing modes apply to every program, on this machine and on the
// network: no lease needed.
Want BoardWants(int) { return Want::kUntold; }

int WatchError(int) { return 0; }

bool WriterWants(int) { return false; }

// DOS's sharing is met by every open of the file, however it is reached.
const char* BypassableFileSystem(int) { return nullptr; }

int LetBoardIn(int) { return 0; }

bool BoardWouldBeRefused(int) { return false; }

int TakeFileBack(int) { return 0; }

// Commit (INT 21h function 68h, DOS 3.3 and later): DOS's buffers and the
// directory entry's length go to the disk.
int FlushData(int handle) {
  if (FileOf(handle) == nullptr) return Fail(EBADF);
  if (!DeviceFlushes(handle)) return Fail(EIO);
  if (const unsigned error = _dos_commit(handle)) return FailDos(error);
  return 0;
}

}  // namespace host
