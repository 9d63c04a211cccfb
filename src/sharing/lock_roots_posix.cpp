#include "sharing/lock_roots_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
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
  if (const int e = ReadOtherWriters(fd, &writers, &st)) {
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
// whatever the umask, unless only reading; where the base's listing shows
// it, it is not made. *fd as in OpenAndJudge; a root missing where only
// reading is kUsable with *fd -1.
LockRootTrouble UserRoot(int base_fd, const std::string& name, uid_t uid,
                         bool listed, int* fd) {
  LockRootTrouble trouble;
  *fd = -1;
  bool made = false;
  if (!only_reading) {
    made = !listed && mkdirat(base_fd, name.c_str(), kRootMode) == 0;
    if (!listed && !made && errno != EEXIST) {
      trouble.state = LockRootState::kNotMade;
      trouble.error = errno;
      return trouble;
    }
    if (made) RepairMode(base_fd, name.c_str(), uid, made);
  }
  trouble = OpenAndJudge(base_fd, name.c_str(), uid, -1, fd);
  // One that was there needs its mode given back only where its owner's
  // bits are gone, as its judging shows; then it is judged again.
  if (!only_reading && !made &&
      (trouble.state != LockRootState::kUsable ||
       (trouble.mode & S_IRWXU) != S_IRWXU)) {
    if (*fd != -1) close(*fd);
    RepairMode(base_fd, name.c_str(), uid, false);
    trouble = OpenAndJudge(base_fd, name.c_str(), uid, -1, fd);
  }
  // Nothing there to read: no dosemu2 of this user has started.
  if (only_reading && trouble.state == LockRootState::kUnusable &&
      trouble.error == ENOENT) {
    return LockRootTrouble{};
  }
  return trouble;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The names under a base that begin as a root's, from its last listing.
// Listed again unless the base is the same directory, its modification and
// change times the same to the nanosecond, and those times already past
// when it was listed by more than the file system's steps of time (taken
// as 2 s where the nanoseconds do not show them finer than 1 ms): any
// change made since then bears a later time.
struct Listing {
  std::string base;
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  bool settled = false;  // trusted while the base is as it was
  std::vector<std::string> names;

  bool Holds(const std::string& name) const {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
};

Listing& LastListing() {
  static Listing listing;
  return listing;
}

bool Settled(const struct stat& st, const timespec& now) {
  constexpr long kFineSteps = 1000000;  // nanoseconds
  const bool fine = st.st_ctim.tv_nsec % kFineSteps != 0 ||
                    st.st_mtim.tv_nsec % kFineSteps != 0;
  timespec past = now;
  if (fine) {
    past.tv_nsec -= kFineSteps;
    if (past.tv_nsec < 0) {
      past.tv_nsec += 1000000000;
      --past.tv_sec;
    }
  } else {
    past.tv_sec -= 2;
  }
  const auto before = [&past](const timespec& t) {
    return t.tv_sec < past.tv_sec ||
           (t.tv_sec == past.tv_sec && t.tv_nsec < past.tv_nsec);
  };
  return before(st.st_mtim) && before(st.st_ctim);
}

// The listing of the base `base`, open as `base_fd` and not yet read from.
const Listing& ListBase(int base_fd, const std::string& base) {
  Listing& listing = LastListing();
  // Read before the base's times: a change after it bears a time no earlier.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat st {};
  const bool stated = fstat(base_fd, &st) == 0;
  if (stated && listing.settled && listing.base == base &&
      listing.dev == st.st_dev && listing.ino == st.st_ino &&
      SameTime(listing.mtime, st.st_mtim) &&
      SameTime(listing.ctime, st.st_ctim)) {
    return listing;
  }
  listing.base = base;
  listing.names.clear();
  listing.settled = false;
  alignas(dirent64) char entries[8192];
  ssize_t n = 0;
  while ((n = getdents64(base_fd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      if (std::strncmp(entry->d_name, kRootPrefix, sizeof kRootPrefix - 1) ==
          0) {
        listing.names.emplace_back(entry->d_name);
      }
    }
  }
  if (n == 0 && stated) {
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    listing.mtime = st.st_mtim;
    listing.ctime = st.st_ctim;
    listing.settled = Settled(st, now);
  }
  return listing;
}

// The set-user-ID roots' names in `listing`, by name order, with their users.
std::vector<std::pair<std::string, long>> SetUserIdRoots(const Listing& listing,
                                                         uid_t uid) {
  std::vector<std::pair<std::string, long>> found;
  const std::string prefix = kRootPrefix + IdText(uid) + "_";
  for (const std::string& name : listing.names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const long helper = SetUserIdOf(name.substr(prefix.size()), uid);
    if (helper != -1) found.emplace_back(name, helper);
  }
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

  const Listing& listing = ListBase(base_fd, base);
  const std::string own_name = kRootPrefix + IdText(uid);
  const bool own_listed = listing.Holds(own_name);
  int fd = -1;
  LockRootTrouble own = UserRoot(base_fd, own_name, uid, own_listed, &fd);
  // Gone since the listing: made again.
  if (own_listed && own.state == LockRootState::kUnusable &&
      own.error == ENOENT) {
    own = UserRoot(base_fd, own_name, uid, false, &fd);
  }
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
  if (listing.Holds(kLegacyShareSpace) &&
      fstatat(base_fd, kLegacyShareSpace, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode) && st.st_uid == uid) {
    const int legacy = fcntl(base_fd, F_DUPFD_CLOEXEC, 0);
    if (legacy != -1) roots->emplace_back(base, -1, legacy);
  }

  for (const auto& [name, helper] : SetUserIdRoots(listing, uid)) {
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
