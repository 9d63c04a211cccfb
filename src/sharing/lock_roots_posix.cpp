#include "sharing/lock_roots_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sharing/acl_posix.h"

namespace host {
namespace {

constexpr char kRootPrefix[] = "dosemu2_";
constexpr char kLegacyShareSpace[] = "dosemu2_sh";
constexpr mode_t kRootMode = 0755;

std::string& Base() {
  static std::string base = "/tmp";
  return base;
}

LockRootTrouble& Last() {
  static LockRootTrouble last;
  return last;
}

// A number as dosemu2 prints a uid into a root's name: "%i".
std::string IdText(long id) { return std::to_string(static_cast<int>(id)); }

// The <suid> of a set-user-ID root's name `rest` (what follows
// "dosemu2_<uid>_"), or -1 where dosemu2 cannot have written it: it runs
// set-user-ID only as a user that is neither 0 nor the one who started it.
long SetUserIdOf(const std::string& rest, uid_t uid) {
  if (rest.empty() || rest.size() > 11) return -1;
  char* end = nullptr;
  const long id = std::strtol(rest.c_str(), &end, 10);
  if (*end != '\0' || IdText(id) != rest || id == 0) return -1;
  const auto suid = static_cast<uid_t>(static_cast<int>(id));
  if (suid == uid) return -1;
  return static_cast<long>(suid);
}

bool Has(const std::vector<uid_t>& users, long user) {
  return std::find(users.begin(), users.end(), static_cast<uid_t>(user)) !=
         users.end();
}

// Judges the open root `fd` for a run of `uid`; `helper` as in LockRoot.
LockRootTrouble Judge(int fd, const struct stat& st, uid_t uid, long helper) {
  LockRootTrouble trouble;
  trouble.owner = st.st_uid;
  trouble.mode = st.st_mode & 07777;
  OtherWriters writers;
  if (const int e = ReadOtherWriters(fd, &writers)) {
    trouble.state = LockRootState::kUnusable;
    trouble.error = e;
    return trouble;
  }
  const bool others_write =
      writers.group || writers.other ||
      std::any_of(
          writers.users.begin(), writers.users.end(),
          [helper](uid_t user) { return static_cast<long>(user) != helper; });
  if (st.st_uid == uid && !others_write) return trouble;  // usable
  const bool we_write = faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  const bool helper_writes =
      helper != -1 &&
      (static_cast<long>(st.st_uid) == helper || writers.group ||
       writers.other || Has(writers.users, helper));
  if (!we_write && !helper_writes) {
    trouble.state = LockRootState::kUnusable;
  } else if (st.st_uid != uid) {
    trouble.state = LockRootState::kForeign;
  } else {
    trouble.state = LockRootState::kOpenToOthers;
  }
  return trouble;
}

// Opens the directory `path` as dosemu2 opens its root. The descriptor, or
// -1 with errno.
int OpenRoot(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Gives the user's own root `path` back its mode where we made it under a
// umask or its owner's bits are gone (no dosemu2 can have locked anything
// there then). /tmp is sticky: nobody else can put another file in its
// place meanwhile.
void RepairMode(const std::string& path, uid_t uid, bool made) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != uid) {
    return;
  }
  if ((made && (st.st_mode & 07777) != kRootMode) ||
      (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)chmod(path.c_str(), kRootMode);
  }
}

// The user's own root: made where missing, 0755 whatever the umask.
LockRootTrouble UserRoot(const std::string& path, uid_t uid) {
  LockRootTrouble trouble;
  trouble.root = path;
  const bool made = mkdir(path.c_str(), kRootMode) == 0;
  if (!made && errno != EEXIST) {
    trouble.state = LockRootState::kNotMade;
    trouble.error = errno;
    return trouble;
  }
  RepairMode(path, uid, made);
  const int fd = OpenRoot(path);
  struct stat st {};
  if (fd == -1 || fstat(fd, &st) != 0) {
    trouble.state = LockRootState::kUnusable;
    trouble.error = errno;
    if (fd != -1) close(fd);
    return trouble;
  }
  trouble = Judge(fd, st, uid, -1);
  trouble.root = path;
  close(fd);
  return trouble;
}

// The set-user-ID roots' names under `base`, by name order, with their users.
std::vector<std::pair<std::string, long>> SetUserIdRoots(
    const std::string& base, uid_t uid) {
  std::vector<std::pair<std::string, long>> found;
  const std::string prefix = kRootPrefix + IdText(uid) + "_";
  DIR* listing = opendir(base.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long helper = SetUserIdOf(name.substr(prefix.size()), uid);
    if (helper != -1) found.emplace_back(name, helper);
  }
  closedir(listing);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

LockRootTrouble FindLockRoots(const std::string& base,
                              std::vector<LockRoot>* roots,
                              std::vector<LockRootTrouble>* passed_over) {
  roots->clear();
  const uid_t uid = getuid();
  const auto pass_over = [passed_over](const LockRootTrouble& trouble) {
    if (passed_over != nullptr) passed_over->push_back(trouble);
  };

  LockRootTrouble own = UserRoot(base + "/" + kRootPrefix + IdText(uid), uid);
  if (StopsRun(own.state)) return own;
  if (own.state == LockRootState::kUsable) {
    roots->push_back({own.root});
  } else {
    pass_over(own);
  }

  struct stat st {};
  const std::string legacy = base + "/" + kLegacyShareSpace;
  if (stat(legacy.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      st.st_uid == uid) {
    roots->push_back({base});
  }

  for (const auto& [name, helper] : SetUserIdRoots(base, uid)) {
    std::string path = base;
    path += "/";
    path += name;
    const int fd = OpenRoot(path);
    if (fd == -1) continue;  // no dosemu2 can use it either
    LockRootTrouble trouble;
    trouble.state = LockRootState::kUnusable;
    if (fstat(fd, &st) == 0) trouble = Judge(fd, st, uid, helper);
    close(fd);
    trouble.root = path;
    if (StopsRun(trouble.state)) return trouble;
    if (trouble.state == LockRootState::kUsable) {
      roots->push_back({path, helper});
    }
  }
  return LockRootTrouble{};
}

void SetLastLockRootTrouble(const LockRootTrouble& trouble) {
  Last() = trouble;
}

const std::string& LockDirsBase() { return Base(); }

std::string SetLockDirsBase(const std::string& base) {
  return std::exchange(Base(), base.empty() ? "/tmp" : base);
}

LockRootTrouble CheckLockRoots(std::vector<LockRootTrouble>* passed_over) {
  std::vector<LockRoot> roots;
  Last() = FindLockRoots(Base(), &roots, passed_over);
  return Last();
}

LockRootTrouble LastLockRootTrouble() { return Last(); }

}  // namespace host
