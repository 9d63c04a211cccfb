#include <cstddef>
#include <random>
#include <string>
#include <utility>

#include "host/bodies.h"
#include "host/common_win32.h"
#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"

namespace host {
namespace {

constexpr wchar_t kPrefix[] = L".morven-";
constexpr std::size_t kPrefixLength = sizeof kPrefix / sizeof kPrefix[0] - 1;
constexpr std::size_t kUniqueLength = 6;

// The object keeps its host paths in UTF-8, which holds any of them.
std::string Kept(const std::wstring& path) { return Narrow(path, CP_UTF8); }
std::wstring Wide(const std::string& kept) { return Widen(kept, CP_UTF8); }

// The directory part of `path` with its separator ("" for the current
// directory), and the name after it.
std::wstring DirectoryOf(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) return path.substr(0, separator + 1);
  return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2) : L"";
}

std::wstring NameOf(const std::wstring& path) {
  return path.substr(DirectoryOf(path).size());
}

wchar_t FoldAscii(wchar_t c) {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsAsciiAlnum(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
         (c >= L'A' && c <= L'Z');
}

// Whether `name` has the pattern of a temporary for the final name `final`
// (matched without regard to ASCII case, as DOS names are).
bool IsTemporaryOf(const std::wstring& name, const std::wstring& final) {
  if (name.size() != kPrefixLength + final.size() + 1 + kUniqueLength ||
      name.compare(0, kPrefixLength, kPrefix) != 0 ||
      name[kPrefixLength + final.size()] != L'-') {
    return false;
  }
  for (std::size_t i = 0; i < final.size(); ++i) {
    if (FoldAscii(name[kPrefixLength + i]) != FoldAscii(final[i])) {
      return false;
    }
  }
  for (std::size_t i = name.size() - kUniqueLength; i < name.size(); ++i) {
    if (!IsAsciiAlnum(name[i])) return false;
  }
  return true;
}

// A live TempFile holds its file with no sharing at all, so the delete of
// one fails; a dead run's file is deleted.
void RemoveStale(const std::wstring& directory, const std::wstring& final) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = directory + kPrefix + L"*";
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        IsTemporaryOf(name, final)) {
      DeleteFileW((directory + name).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring UniqueLetters() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::wstring letters;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    letters += static_cast<wchar_t>(kAlphabet[pick(random)]);
  }
  return letters;
}

// Renames the open file over `target` through its own handle, so that no
// other run's sweep can take it between a close and a rename.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  const std::size_t bytes =
      sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(rename->FileName, target.size());
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(bytes)) != 0;
}

}  // namespace

// The attributes of a copy that a sysop gives a board's files, which the
// copy keeps.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;

// The permissions of a new file are those its directory gives (its access
// control list); of `like` it takes its attributes (kKeptAttributes).
int TempFile::Create(const char* final_path, int like) {
  Discard();
  attributes_ = 0;
  BY_HANDLE_FILE_INFORMATION like_info{};
  if (const OpenFile* original = FileOf(like);
      original != nullptr &&
      GetFileInformationByHandle(original->handle, &like_info) != 0) {
    attributes_ = like_info.dwFileAttributes & kKeptAttributes;
  }
  const std::wstring target = WideHostPath(final_path);
  const std::wstring directory = DirectoryOf(target);
  RemoveStale(directory, NameOf(target));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::wstring path =
        directory + kPrefix + NameOf(target) + L"-" + UniqueLetters();
    // Kept before the file is made: no memory is needed once it is.
    std::string kept_path = Kept(path);
    std::string kept_target = Kept(target);
    OpenFile file;
    file.handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return -1;
    }
    file.readable = file.writable = true;
    handle_ = AdoptHandle(file);
    flushed_ = false;
    if (handle_ == -1) {
      CloseHandle(file.handle);
      DeleteFileW(path.c_str());
      return -1;
    }
    through_buffer_ = true;
    path_ = std::move(kept_path);
    final_path_ = std::move(kept_target);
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
  const OpenFile* file = FileOf(handle_);
  if (file == nullptr) return -1;
  flushed_ = DeviceFlushes(handle_) && FlushFileBuffers(file->handle) != 0;
  return flushed_ ? 0 : -1;
}

int TempFile::Keep() {
  const OpenFile* file = FileOf(handle_);
  if (file == nullptr) return -1;
  const std::wstring target = Wide(final_path_);
  // A signal that asks the run to stop while the data goes to the disk
  // still keeps the old file.
  bool kept = (flushed_ || (DeviceFlushes(handle_) &&
                            FlushFileBuffers(file->handle) != 0)) &&
              InterruptSignal() == 0;
  // An old file that is read-only (as the last copy of a read-only original
  // is) is no file the rename may replace: it gives way until the rename is
  // made.
  const DWORD old =
      kept ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
  const bool old_read_only =
      old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) != 0;
  if (old_read_only) {
    SetFileAttributesW(target.c_str(), old & ~FILE_ATTRIBUTE_READONLY);
  }
  if (kept && RenameOpenFile(file->handle, target)) {
    // The rename to the disk too, as MOVEFILE_WRITE_THROUGH would have it.
    FlushFileBuffers(file->handle);
    if (attributes_ != 0) {
      FILE_BASIC_INFO basic{};  // times of 0 are left as they are
      basic.FileAttributes = attributes_;
      SetFileInformationByHandle(file->handle, FileBasicInfo, &basic,
                                 sizeof basic);
    }
  } else if (kept) {
    // A host without renames by handle: closed, then renamed, written
    // through to the disk.
    Close(handle_);
    handle_ = -1;
    kept = MoveFileExW(Wide(path_).c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (kept && attributes_ != 0) {
      SetFileAttributesW(target.c_str(), attributes_);
    }
  }
  if (!kept) {
    if (old_read_only) SetFileAttributesW(target.c_str(), old);
    Discard();
    return -1;
  }
  path_.clear();
  if (handle_ != -1) Close(handle_);
  handle_ = -1;
  return 0;
}

void TempFile::Discard() {
  if (handle_ != -1) {
    Close(handle_);
    handle_ = -1;
  }
  if (!path_.empty()) {
    DeleteFileW(Wide(path_).c_str());
    path_.clear();
  }
}

}  // namespace host
