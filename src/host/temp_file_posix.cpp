#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "host/bodies.h"
#include "host/file.h"
#include "host/path.h"
#include "host/process.h"
#include "host/retry_posix.h"
#include "host/temp_file.h"
#include "sharing/create_open_posix.h"

namespace host {
namespace {

constexpr char kPrefix[] = ".morven-";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kUniqueLength = 6;  // mkostemp's letters and digits

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `name` has the pattern of a temporary for the final name `final`.
bool IsTemporaryOf(const char* name, const std::string& final) {
  if (std::strlen(name) != kPrefixLength + final.size() + 1 + kUniqueLength ||
      std::strncmp(name, kPrefix, kPrefixLength) != 0 ||
      strncasecmp(name + kPrefixLength, final.c_str(), final.size()) != 0) {
    return false;
  }
  const char* unique = name + kPrefixLength + final.size();
  if (*unique++ != '-') return false;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    if (std::isalnum(static_cast<unsigned char>(unique[i])) == 0) return false;
  }
  return true;
}

// Removes `name` from the directory `dir` if it is a regular file that no
// live TempFile holds. Every holder keeps an exclusive flock() on its file,
// which the kernel lets go when the holder dies, so a file that can be
// locked is a dead run's.
void RemoveIfStale(int dir, const char* name) {
  struct stat named {};
  if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(named.st_mode)) {
    return;
  }
  const int fd = openat(
      dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd == -1) return;
  struct stat opened {};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    unlinkat(dir, name, 0);
  }
  close(fd);
}

void RemoveStale(const std::string& directory, const std::string& final) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    if (IsTemporaryOf(entry->d_name, final)) {
      RemoveIfStale(dirfd(listing), entry->d_name);
    }
  }
  closedir(listing);
}

// Whether copy_file_range() refused these two files as such (another file
// system, a pipe, an append handle, an old kernel), rather than failed.
bool KernelWontCopy(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == EBADF;
}

int FlushFile(int fd) {
  return RetryOnInterrupt([fd] { return fsync(fd); });
}

// The copy's flush: the device gate's answer (file.h) first.
int FlushCopy(int fd) {
  if (!DeviceFlushes(fd)) {
    errno = EIO;
    return -1;
  }
  return FlushFile(fd);
}

// A file system that cannot flush a directory (EINVAL) keeps the rename as
// safely as it keeps anything; a directory we may not open is passed over
// the same way.
int FlushDirectory(const std::string& directory) {
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir == -1) return 0;
  const bool failed = FlushFile(dir) != 0 && errno != EINVAL;
  close(dir);
  return failed ? -1 : 0;
}

// Makes the new file `fd` like the open file `like` (-1: like any new
// file): its permission bits (mkostemp's private 0600 being no mode a file
// gets here), and its owner and group, as far as this process may give
// them away (the superuser may; anyone else may at most set a group of its
// own), so that the superuser's copy of a sysop's file is still the sysop's.
void MakeLike(int fd, int like) {
  struct stat st {};
  if (like != -1 && fstat(like, &st) == 0) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) fchown(fd, -1, st.st_gid);
    fchmod(fd, st.st_mode & 0777);
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
}

}  // namespace

int TempFile::Create(const char* final_path, int like) {
  Discard();
  std::string target = ToHostPath(final_path);
  const std::string directory = DirectoryOf(target);
  const std::string name = NameOf(target);
  if (const int e = CheckSuperusersWay(directory, /*to_file=*/false)) {
    errno = e;
    return -1;
  }
  RemoveStale(directory, name);
  // Another run's sweep may take a new file in the moment before it is
  // locked, and remove it: then another name is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string pattern = directory;
    pattern.append("/").append(kPrefix).append(name).append("-XXXXXX");
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd == -1) return -1;
    struct stat st {};
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Where the file system has no such locks nobody can sweep it either.
    if ((locked || errno != EWOULDBLOCK) && fstat(fd, &st) == 0 &&
        st.st_nlink > 0) {
      MakeLike(fd, like);
      handle_ = fd;
      through_buffer_ = false;
      flushed_ = false;
      copied_ = 0;
      paced_ = 0;
      // Moved, not copied: no memory is needed once the file is made.
      path_ = std::move(pattern);
      final_path_ = std::move(target);
      return 0;
    }
    close(fd);
  }
  return -1;
}

long TempFile::CopyStep(int source) {
  if (handle_ == -1) return -1;
  flushed_ = false;
  long n = -1;
  if (!through_buffer_) {
    const ssize_t copied = RetryOnInterrupt([&] {
      return copy_file_range(source, nullptr, handle_, nullptr,
                             static_cast<std::size_t>(kKernelCopyStep), 0);
    });
    if (copied >= 0) {
      n = static_cast<long>(copied);
    } else if (!KernelWontCopy(errno)) {
      return -1;
    } else {
      // Both positions are past what the kernel copied: the buffer goes on
      // from there.
      through_buffer_ = true;
    }
  }
  if (through_buffer_) n = CopyThroughBuffer(source, handle_);
  if (n > 0) PaceWriteback(n);
  return n;
}

// The stretch just copied is handed to the disk and the one before it
// waited for, so that the flush at the end has little left to write: what
// the caller does between two steps (let a board in) never waits for the
// whole copy to reach the disk. One call does both: over the stretches not
// yet waited for, it waits for the pages already being written (the last
// stretch's, started one step ago) and starts the writing of the dirty ones
// (this stretch's). Only a pace: the flush is what makes the copy safe.
void TempFile::PaceWriteback(long copied) {
  const off_t end = static_cast<off_t>(copied_ + copied);
  (void)sync_file_range(handle_, static_cast<off_t>(paced_), end - paced_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE);
  paced_ = copied_;
  copied_ += copied;
}

int TempFile::Flush() {
  if (handle_ == -1) return -1;
  flushed_ = FlushCopy(handle_) == 0;
  return flushed_ ? 0 : -1;
}

int TempFile::Keep() {
  if (handle_ == -1) return -1;
  // The file stays open, and so locked against a sweep, until it is renamed.
  // The flush is most of a large copy's time: a signal that asks the run to
  // stop meanwhile still keeps the old file.
  if ((!flushed_ && FlushCopy(handle_) != 0) || InterruptSignal() != 0 ||
      rename(path_.c_str(), final_path_.c_str()) != 0) {
    Discard();
    return -1;
  }
  path_.clear();
  close(handle_);
  handle_ = -1;
  return FlushDirectory(DirectoryOf(final_path_));
}

void TempFile::Discard() {
  if (!path_.empty()) {
    unlink(path_.c_str());
    path_.clear();
  }
  if (handle_ != -1) {
    close(handle_);
    handle_ = -1;
  }
}

}  // namespace host
