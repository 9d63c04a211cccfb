// The file services of file.h on Win32 file handles. Sharing is the host's
// own: CreateFileW with no sharing for deny-all, FILE_SHARE_READ for
// deny-write, and every share flag for an open with neither bit, so the same
// pairs exclude each other as on the POSIX host (the conflict is
// ERROR_SHARING_VIOLATION, EACCES). A refusal by permission (EPERM) is the
// read-only attribute against an open that may write. A handle is an index
// into a table of Win32 handles, never a standard one; append moves to the
// end before each write; a file created without kPermissionWrite gets the
// read-only attribute. Share modes apply to every process, emulators
// included, so nothing tells when a board wants the file (Want::kUntold).
#include <cerrno>
#include <climits>
#include <string>

#include "host/bodies.h"
#include "host/common_win32.h"
#include "host/file.h"
#include "host/path.h"

namespace host {
namespace {

int FailWin32() { return Fail(ErrnoOf(GetLastError())); }

// The DOS sharing bits as Windows' own share modes: deny-all lets nobody
// else in, deny-write lets others read, and no sharing bits (the DOS
// compatibility mode) let anybody do anything, as on the POSIX host.
DWORD ShareModeOf(int access) {
  if (access & kShareDenyAll) return 0;
  if (access & kShareDenyWrite) return FILE_SHARE_READ;
  return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

// Moves to the end before a write on an append handle, as DOS does.
bool ToEnd(HANDLE handle) {
  const LARGE_INTEGER zero{};
  return SetFilePointerEx(handle, zero, nullptr, FILE_END) != 0;
}

}  // namespace

int Open(const char* path, int access, int permission) {
  OpenFile file;
  DWORD rights = 0;
  switch (access & (kAccessRead | kAccessWrite | kAccessReadWrite)) {
    case kAccessRead:
      rights = GENERIC_READ;
      file.readable = true;
      break;
    case kAccessWrite:
      rights = GENERIC_WRITE;
      file.writable = true;
      break;
    case kAccessReadWrite:
      rights = GENERIC_READ | GENERIC_WRITE;
      file.readable = file.writable = true;
      break;
    default:
      return Fail(EINVAL);
  }
  file.append = (access & kAccessAppend) != 0;
  const DWORD disposition =
      (access & kAccessCreate) ? OPEN_ALWAYS : OPEN_EXISTING;
  const DWORD attributes = (permission & kPermissionWrite)
                               ? FILE_ATTRIBUTE_NORMAL
                               : FILE_ATTRIBUTE_READONLY;

  const std::wstring host_path = WideHostPath(path);
  // Handles are not inherited: no security attributes.
  file.handle = CreateFileW(host_path.c_str(), rights, ShareModeOf(access),
                            nullptr, disposition, attributes, nullptr);
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A file marked read-only refuses writing by its attribute, which no
    // wait changes; a sharing violation, or a file being deleted, may pass.
    if (error == ERROR_ACCESS_DENIED && file.writable) {
      const DWORD marks = GetFileAttributesW(host_path.c_str());
      if (marks != INVALID_FILE_ATTRIBUTES &&
          (marks & FILE_ATTRIBUTE_READONLY) != 0 &&
          (marks & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(EPERM);
      }
    }
    return Fail(ErrnoOf(error));
  }

  // DOS refuses to open a directory (CreateFileW already does) or a device
  // (NUL, CON, COM1, ...) as a data file; so do we.
  if (GetFileType(file.handle) != FILE_TYPE_DISK) {
    CloseHandle(file.handle);
    return Fail(EACCES);
  }
  const int handle = AdoptHandle(file);
  if (handle == -1) {
    CloseHandle(file.handle);
    return Fail(EMFILE);
  }
  return handle;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether nothing is at `path` for certain: no such file, folder or drive.
bool NothingAt(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_DRIVE;
}

}  // namespace

DirectoryTrouble MissingDirectory(const char* path) {
  const std::wstring host_path = WideHostPath(path);
  std::size_t slash = host_path.size();
  while (slash > 0 && !IsSeparator(host_path[slash - 1])) --slash;
  if (slash == 0) return {};
  std::wstring directory = host_path.substr(0, slash);
  // A drive's root is looked at as "Q:\"; any other folder without its
  // last separator.
  const auto without_separator = [](std::wstring folder) {
    if (folder.size() > 1 && IsSeparator(folder.back()) &&
        folder[folder.size() - 2] != L':') {
      folder.pop_back();
    }
    return folder;
  };
  directory = without_separator(directory);
  DWORD marks = GetFileAttributesW(directory.c_str());
  if (marks != INVALID_FILE_ATTRIBUTES) {
    if ((marks & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return {ENOTDIR, Narrow(directory, kDosCodePage)};
  }
  if (!NothingAt(GetLastError())) return {};
  // Up to what is there; a drive letter that names no drive at all is said.
  for (std::wstring above = directory;;) {
    std::size_t cut = above.size();
    while (cut > 0 && !IsSeparator(above[cut - 1])) --cut;
    if (cut <= 1) return {ENOENT, Narrow(directory, kDosCodePage)};
    above = without_separator(above.substr(0, cut));
    const bool root =
        above.size() == 3 && above[1] == L':' && IsSeparator(above[2]);
    marks = GetFileAttributesW(above.c_str());
    if (marks != INVALID_FILE_ATTRIBUTES) {
      if ((marks & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {ENOENT, Narrow(directory, kDosCodePage)};
      }
      return {ENOTDIR, Narrow(above, kDosCodePage)};
    }
    if (!NothingAt(GetLastError())) return {};
    if (root) {
      return {ENOENT, Narrow(above.substr(0, 2), kDosCodePage), true};
    }
    if (above.size() <= 3) return {};
  }
}

int Close(int handle) {
  if (const int e = ReleaseHandle(handle)) return Fail(e);
  return 0;
}

int Read(int handle, void* buffer, unsigned length) {
  DeviceReads(handle, length);
  const OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->readable) return Fail(EBADF);
  const DWORD wanted = length > INT_MAX ? INT_MAX : length;
  auto* bytes = static_cast<char*>(buffer);
  DWORD done = 0;
  do {
    DWORD n = 0;
    if (!ReadFile(file->handle, bytes + done, wanted - done, &n, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // a pipe's end of file
      if (done == 0) return Fail(ErrnoOf(error));
      break;  // what was read is consumed: report it
    }
    if (n == 0) break;
    done += n;
  } while (done < wanted);
  return static_cast<int>(done);
}

namespace {

// Writes the whole length at the handle's position, over short writes.
// What was written before a failure is reported as a short count.
int WriteAll(HANDLE handle, const void* buffer, unsigned length) {
  const DWORD wanted = length > INT_MAX ? INT_MAX : length;
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  do {
    DWORD n = 0;
    if (!WriteFile(handle, bytes + done, wanted - done, &n, nullptr)) {
      if (done == 0) return FailWin32();
      break;
    }
    if (n == 0) break;
    done += n;
  } while (done < wanted);
  return static_cast<int>(done);
}

}  // namespace

int Write(int handle, const void* buffer, unsigned length) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (file->append && !ToEnd(file->handle)) return FailWin32();
  return WriteAll(file->handle, buffer, length);
}

// A call at an offset moves the file pointer of a handle opened without
// overlapped I/O: this takes the position first and puts it back when it
// goes, after the call's result is made.
class PositionKept {
 public:
  explicit PositionKept(HANDLE file)
      : file_(file),
        kept_(SetFilePointerEx(file, LARGE_INTEGER{}, &position_,
                               FILE_CURRENT) != 0) {}
  ~PositionKept() {
    if (kept_) SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN);
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;

  // Whether the position was taken and the pointer is now at `offset`.
  bool MoveTo(long offset) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    return kept_ && SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) != 0;
  }

 private:
  HANDLE file_;
  LARGE_INTEGER position_{};
  bool kept_;
};

int WriteAt(int handle, const void* buffer, unsigned length, long offset) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (offset < 0) return Fail(EINVAL);
  PositionKept kept(file->handle);
  if (!kept.MoveTo(offset)) return FailWin32();
  const unsigned taken = DeviceTakes(handle, length, offset);
  const int written = WriteAll(file->handle, buffer, taken);
  if (taken == length || written < 0) return written;
  return written > 0 ? written : Fail(EIO);
}

long Lseek(int handle, long offset, int origin) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  DWORD method;
  switch (origin) {
    case 0:
      method = FILE_BEGIN;
      break;
    case 1:
      method = FILE_CURRENT;
      break;
    case 2:
      method = FILE_END;
      break;
    default:
      return Fail(EINVAL);
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(file->handle, distance, &position, method)) {
    return FailWin32();
  }
  if (position.QuadPart > LONG_MAX) return Fail(EOVERFLOW);
  return static_cast<long>(position.QuadPart);
}

long Filelength(int handle) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file->handle, &size)) return FailWin32();
  if (size.QuadPart > LONG_MAX) return Fail(EOVERFLOW);
  return static_cast<long>(size.QuadPart);
}

int Chsize(int handle, long size) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr || !file->writable) return Fail(EBADF);
  if (size < 0) return Fail(EINVAL);
  PositionKept kept(file->handle);
  return kept.MoveTo(size) && SetEndOfFile(file->handle) ? 0 : FailWin32();
}

namespace {

// The state of the file open on the Win32 handle `handle`. 0, or -1.
int VersionOf(HANDLE handle, FileVersion* version) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return FailWin32();
  const auto wide = [](DWORD high, DWORD low) {
    return (static_cast<unsigned long long>(high) << 32) | low;
  };
  version->device = info.dwVolumeSerialNumber;
  version->file = wide(info.nFileIndexHigh, info.nFileIndexLow);
  version->size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  version->modified = wide(info.ftLastWriteTime.dwHighDateTime,
                           info.ftLastWriteTime.dwLowDateTime);
  version->changed = 0;
  return 0;
}

}  // namespace

int GetFileVersion(int handle, FileVersion* version) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  return VersionOf(file->handle, version);
}

// No access asked, and every sharing granted: only the file's attributes
// are read, so that no open of the board's is met.
int GetPathVersion(const char* path, FileVersion* version) {
  const HANDLE handle =
      CreateFileW(WideHostPath(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FailWin32();
  const int result = VersionOf(handle, version);
  CloseHandle(handle);
  return result;
}

// Share modes apply to every process, emulators included: no lease needed.
Want BoardWants(int) { return Want::kUntold; }

int WatchError(int) { return 0; }

const char* BypassableFileSystem(int) { return nullptr; }

bool WriterWants(int) { return false; }

int FlushData(int handle) {
  const OpenFile* file = FileOf(handle);
  if (file == nullptr) return Fail(EBADF);
  if (!DeviceFlushes(handle)) return Fail(EIO);
  return FlushFileBuffers(file->handle) ? 0 : FailWin32();
}

int LetBoardIn(int) { return 0; }

bool BoardWouldBeRefused(int) { return false; }

int TakeFileBack(int) { return 0; }

}  // namespace host
