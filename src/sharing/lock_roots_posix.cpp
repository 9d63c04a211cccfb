#include "sharing/lock_roots_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/testing.h"
#include "sharing/acl_posix.h"

namespace host {
namespace {

constexpr char kRootPrefix[] = "dosemu2_";
constexpr char kLegacyShareSpace[] = "dosemu2_sh";
constexpr mode_t kRootMode = 0755;

// The system's user that a set-user-ID dosemu2 runs as (its install's and
// its Debian package's), and the variable that names others.
constexpr char kDosemu2User[] = "dosemu2";
constexpr char kDosemu2UserVariable[] = "MORVEN_DOSEMU2_USER";

std::string& Base() {
  static std::string base = "/tmp";
  return base;
}

LockRootTrouble& Last() {
  static LockRootTrouble last;
  return last;
}

bool only_reading = false;

struct GoneOnWithout {
  std::vector<LockRootTrouble> waiting;  // not yet taken
  std::vector<std::string> noted;        // every root noted, once
};
GoneOnWithout& Gone() {
  static GoneOnWithout gone;
  return gone;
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

// The uid of the user `text` names (a name, or a number), or -1.
long UserNamed(const std::string& text) {
  if (text.empty()) return -1;
  char* end = nullptr;
  const unsigned long id = std::strtoul(text.c_str(), &end, 10);
  if (*end == '\0' &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    return static_cast<long>(static_cast<uid_t>(id));
  }
  const passwd* entry = getpwnam(text.c_str());
  return entry == nullptr ? -1 : static_cast<long>(entry->pw_uid);
}

// The users a set-user-ID dosemu2 of this system runs as: the system's
// dosemu2, and those the variable names. Looked up again only when the
// variable changes.
const std::vector<uid_t>& Dosemu2Users() {
  static bool found = false;
  static std::string named;
  static std::vector<uid_t> users;
  const char* value = std::getenv(kDosemu2UserVariable);
  const std::string now = value != nullptr ? value : "";
  if (found && now == named) return users;
  found = true;
  named = now;
  users.clear();
  if (const long system = UserNamed(kDosemu2User); system != -1) {
    users.push_back(static_cast<uid_t>(system));
  }
  for (std::size_t at = 0; at <= now.size();) {
    std::size_t end = now.find(',', at);
    if (end == std::string::npos) end = now.size();
    if (const long user = UserNamed(now.substr(at, end - at)); user != -1) {
      users.push_back(static_cast<uid_t>(user));
    }
    at = end + 1;
  }
  return users;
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

// A root `name` under `base_fd` that is a symbolic link: dosemu2 follows
// it, as the kernel lets it, and we do not. kLink where it leads to a
// directory this user could write in, else kUnusable with ELOOP.
LockRootTrouble JudgeLink(int base_fd, const char* name,
                          const struct stat& link) {
  LockRootTrouble trouble;
  trouble.owner = link.st_uid;
  trouble.mode = link.st_mode & 07777;
  trouble.state = LockRootState::kUnusable;
  trouble.error = ELOOP;
  // Only opened to be looked at: nothing is made there.
  const int fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return trouble;
  if (faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0) {
    trouble.state = LockRootState::kLink;
    trouble.error = 0;
  }
  close(fd);
  return trouble;
}

// Opens the root `name` under `base_fd` without following a link and judges
// it; `helper` as in LockRoot. *fd is the root where it is kUsable, else -1.
LockRootTrouble OpenAndJudge(int base_fd, const char* name, uid_t uid,
                             long helper, int* fd) {
  *fd = openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  LockRootTrouble trouble;
  struct stat st {};
  if (*fd == -1) {
    const int e = errno;
    if ((e == ELOOP || e == ENOTDIR) &&
        fstatat(base_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      return JudgeLink(base_fd, name, st);
    }
    trouble.state = LockRootState::kUnusable;
    trouble.error = e;
    return trouble;
  }
  if (fstat(*fd, &st) != 0) {
    trouble.state = LockRootState::kUnusable;
    trouble.error = errno;
  } else {
    trouble = Judge(*fd, st, uid, helper);
  }
  if (trouble.state != LockRootState::kUsable) {
    close(*fd);
    *fd = -1;
  }
  return trouble;
}

// Gives the user's own root `name` under `base_fd` back its mode where we
// made it under a umask or its owner's bits are gone (no dosemu2 can have
// locked anything there then). Only a directory of ours, no link: /tmp is
// sticky, so nobody else can put another file in its place meanwhile.
void RepairMode(int base_fd, const char* name, uid_t uid, bool made) {
  struct stat st {};
  if (fstatat(base_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    return;
  }
  if ((made && (st.st_mode & 07777) != kRootMode) ||
      (st.st_mode & S_IRWXU) != S_IRWXU) {
    (void)fchmodat(base_fd, name, kRootMode, 0);
  }
}

// The user's own root `name` under `base_fd`: made where missing, 0755
// whatever the umask, unless only reading. *fd as in OpenAndJudge; a root
// missing where only reading is kUsable with *fd -1.
LockRootTrouble UserRoot(int base_fd, const std::string& name, uid_t uid,
                         int* fd) {
  LockRootTrouble trouble;
  *fd = -1;
  bool made = false;
  if (!only_reading) {
    made = mkdirat(base_fd, name.c_str(), kRootMode) == 0;
    if (!made && errno != EEXIST) {
      trouble.state = LockRootState::kNotMade;
      trouble.error = errno;
      return trouble;
    }
    RepairMode(base_fd, name.c_str(), uid, made);
  }
  trouble = OpenAndJudge(base_fd, name.c_str(), uid, -1, fd);
  // Nothing there to read: no dosemu2 of this user has started.
  if (only_reading && trouble.state == LockRootState::kUnusable &&
      trouble.error == ENOENT) {
    return LockRootTrouble{};
  }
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

LockRoot::~LockRoot() {
  if (fd != -1) close(fd);
}

LockRoot::LockRoot(LockRoot&& other) noexcept
    : path(std::move(other.path)),
      helper(other.helper),
      fd(std::exchange(other.fd, -1)) {}

LockRoot& LockRoot::operator=(LockRoot&& other) noexcept {
  if (this != &other) {
    if (fd != -1) close(fd);
    path = std::move(other.path);
    helper = other.helper;
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

LockRootTrouble FindLockRoots(const std::string& base,
                              std::vector<LockRoot>* roots,
                              std::vector<LockRootTrouble>* passed_over) {
  roots->clear();
  const uid_t uid = getuid();
  const auto pass_over = [passed_over](const LockRootTrouble& trouble) {
    if (passed_over != nullptr) passed_over->push_back(trouble);
  };
  const int base_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd == -1) {
    LockRootTrouble trouble;
    trouble.state = LockRootState::kNotMade;
    trouble.error = errno;
    trouble.root = base + "/" + kRootPrefix + IdText(uid);
    pass_over(trouble);
    return LockRootTrouble{};
  }

  const std::string own_name = kRootPrefix + IdText(uid);
  int fd = -1;
  LockRootTrouble own = UserRoot(base_fd, own_name, uid, &fd);
  own.root = base + "/" + own_name;
  if (StopsRun(own.state)) {
    close(base_fd);
    return own;
  }
  if (fd != -1) {
    roots->emplace_back(own.root, -1, fd);
  } else if (own.state != LockRootState::kUsable) {
    pass_over(own);
  }

  struct stat st {};
  if (fstatat(base_fd, kLegacyShareSpace, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == uid) {
    const int legacy = fcntl(base_fd, F_DUPFD_CLOEXEC, 0);
    if (legacy != -1) roots->emplace_back(base, -1, legacy);
  }

  for (const auto& [name, helper] : SetUserIdRoots(base, uid)) {
    std::string path = base;
    path += "/";
    path += name;
    // The users are looked up only once such a root is there.
    if (!Has(Dosemu2Users(), helper)) {
      LockRootTrouble trouble;
      trouble.state = LockRootState::kNotEmulatorUser;
      trouble.root = path;
      trouble.owner = static_cast<unsigned>(helper);
      pass_over(trouble);
      continue;
    }
    LockRootTrouble trouble =
        OpenAndJudge(base_fd, name.c_str(), uid, helper, &fd);
    trouble.root = path;
    if (StopsRun(trouble.state)) {
      close(base_fd);
      return trouble;
    }
    // One that no dosemu2 can use is passed over silently: another user's.
    if (fd != -1) roots->emplace_back(path, helper, fd);
  }
  close(base_fd);
  return LockRootTrouble{};
}

void SetLastLockRootTrouble(const LockRootTrouble& trouble) {
  Last() = trouble;
}

void NoteRootGoneOnWithout(const LockRootTrouble& trouble) {
  GoneOnWithout& gone = Gone();
  if (std::find(gone.noted.begin(), gone.noted.end(), trouble.root) !=
      gone.noted.end()) {
    return;
  }
  gone.noted.push_back(trouble.root);
  gone.waiting.push_back(trouble);
}

bool OnlyReadingLockRoots() { return only_reading; }

bool SetOnlyReadingLockRoots(bool reading) {
  return std::exchange(only_reading, reading);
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

void OnlyReadLockRoots() { only_reading = true; }

LockRootTrouble LastLockRootTrouble() { return Last(); }

std::vector<LockRootTrouble> TakeRootsGoneOnWithout() {
  return std::exchange(Gone().waiting, {});
}

std::string LockRootReason(const LockRootTrouble& trouble) {
  char text[160];
  const auto mode = [&] {
    (void)std::snprintf(text, sizeof text, "uid %u, mode %04o", trouble.owner,
                        trouble.mode);
    return std::string(text);
  };
  switch (trouble.state) {
    case LockRootState::kNotMade:
      return std::string("it could not be made (") +
             std::strerror(trouble.error) + ")";
    case LockRootState::kUnusable:
      if (trouble.error == ELOOP) {
        (void)std::snprintf(text, sizeof text,
                            "it is a symbolic link of uid %u, not followed",
                            trouble.owner);
        return text;
      }
      if (trouble.error != 0) {
        return std::string("it could not be opened (") +
               std::strerror(trouble.error) + ")";
      }
      return "this user cannot write in it (" + mode() + ")";
    case LockRootState::kForeign:
      return "it belongs to another user (" + mode() + ")";
    case LockRootState::kOpenToOthers:
      return "users other than its owner may write in it (" + mode() + ")";
    case LockRootState::kNotEmulatorUser:
      (void)std::snprintf(text, sizeof text,
                          "uid %u is no user dosemu2 runs as (dosemu2, "
                          "MORVEN_DOSEMU2_USER)",
                          trouble.owner);
      return text;
    case LockRootState::kLink:
      (void)std::snprintf(text, sizeof text,
                          "it is a symbolic link of uid %u: dosemu2 "
                          "follows it, Morven does not",
                          trouble.owner);
      return text;
    case LockRootState::kUnrecorded:
    case LockRootState::kUnrecordedKeptOut:
      return std::string("an open could not be recorded there (") +
             std::strerror(trouble.error) + ")";
    case LockRootState::kUsable:
      break;
  }
  return "it cannot be used";
}

}  // namespace host
