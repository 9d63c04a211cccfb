#include "sharing/create_open_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "host/retry_posix.h"

namespace host {
namespace {

// The kernel follows at most 40 links in a path; a few more steps let a
// name that changes under the open be looked at again.
constexpr int kMostSteps = 48;

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The rule of protected_symlinks: a link is followed for the user who owns
// it, and for anyone when the directory that holds it is its owner's.
// The superuser follows its own links alone: a directory of another
// user's that holds one is that user's to change.
bool MayFollow(const struct stat& link, const std::string& directory) {
  if (link.st_uid == geteuid()) return true;
  if (geteuid() == 0) return false;
  struct stat holder {};
  return stat(directory.c_str(), &holder) == 0 && holder.st_uid == link.st_uid;
}

// The new file `fd` becomes its directory's owner's, so that a board
// running as that user can append to what a superuser's run created.
void TakeDirectoryOwner(int fd, const std::string& directory) {
  struct stat holder {};
  if (stat(directory.c_str(), &holder) != 0) return;
  if (fchown(fd, holder.st_uid, holder.st_gid) != 0) {
    (void)fchown(fd, static_cast<uid_t>(-1), holder.st_gid);
  }
}

}  // namespace

int OpenMayCreate(const std::string& host_path, int flags, mode_t mode,
                  std::string* opened) {
  std::string path = host_path;
  for (int step = 0; step < kMostSteps; ++step) {
    struct stat named {};
    const bool exists = lstat(path.c_str(), &named) == 0;
    if (exists && S_ISLNK(named.st_mode)) {
      const std::string directory = DirectoryOf(path);
      if (!MayFollow(named, directory)) {
        errno = ELOOP;
        return -1;
      }
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0 && errno == EINVAL) continue;  // no longer a link
      if (n < 0) return -1;
      if (static_cast<std::size_t>(n) >= sizeof target) {
        errno = ENAMETOOLONG;
        return -1;
      }
      target[n] = '\0';
      path = target[0] == '/' ? std::string(target) : directory + "/" + target;
      continue;
    }
    if (exists && !S_ISREG(named.st_mode)) {
      errno = EACCES;
      return -1;
    }
    // The file as it is, or made anew: never through a link that has taken
    // its place since it was looked at, which is looked at in turn.
    int fd = RetryOnInterrupt([&] {
      return open(path.c_str(), (flags & ~O_CREAT) | O_NOFOLLOW, mode);
    });
    if (fd == -1 && errno == ENOENT) {
      fd = RetryOnInterrupt([&] {
        return open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      });
      if (fd == -1 && errno == EEXIST) continue;
      if (fd != -1) TakeDirectoryOwner(fd, DirectoryOf(path));
    } else if (fd == -1 && errno == ELOOP) {
      continue;
    }
    if (fd != -1) *opened = path;
    return fd;
  }
  errno = ELOOP;
  return -1;
}

namespace {

// The names of `path` from its start, "." and empty ones left out.
void AppendNames(std::string_view path, std::vector<std::string>* names) {
  std::vector<std::string> reversed;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") reversed.emplace_back(name);
    at = end + 1;
  }
  // Taken from the back of `names`: the first name last.
  names->insert(names->end(), reversed.rbegin(), reversed.rend());
}

}  // namespace

int CheckSuperusersWay(const std::string& host_path, bool to_file) {
  if (geteuid() != 0) return 0;
  std::string start = "/";
  if (host_path.empty() || host_path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return errno;
    start = cwd;
  }
  // What is left to go through, the next name at the back; `at` the
  // directory reached so far, every one of them looked at.
  std::vector<std::string> names;
  AppendNames(host_path, &names);
  std::vector<std::string> from_start;
  AppendNames(start, &from_start);
  names.insert(names.end(), from_start.begin(), from_start.end());
  std::string at = "/";
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.back());
    names.pop_back();
    if (name == "..") {
      at = DirectoryOf(at);
      continue;
    }
    std::string path = at;
    if (path != "/") path += '/';
    path += name;
    struct stat st {};
    // Nothing below a missing name can be opened; a name the open creates
    // is made in `at`, looked at already.
    if (lstat(path.c_str(), &st) != 0) return 0;
    const bool last_of_path = names.empty();
    if (S_ISLNK(st.st_mode)) {
      if (st.st_uid != 0 || ++links > kMostSteps) return ELOOP;
      char target[PATH_MAX];
      const ssize_t n = readlink(path.c_str(), target, sizeof target);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return ELOOP;
      const std::string_view text(target, static_cast<std::size_t>(n));
      AppendNames(text, &names);
      if (!text.empty() && text[0] == '/') at.assign(1, '/');
      continue;
    }
    if (last_of_path && to_file) return 0;
    if (st.st_uid != 0) return ELOOP;
    at = path;
  }
  return 0;
}

}  // namespace host
