#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <string>

#include "host/path.h"
#include "host/process.h"
#include "host/testing.h"

namespace host {
namespace {

bool stdout_was_open = true;

// Written by the handler, read by the program's flow.
volatile sig_atomic_t interrupt_signal = 0;

void NoteInterrupt(int signal) {
  if (interrupt_signal == 0) interrupt_signal = signal;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens a placeholder that takes the lowest free descriptor, `fd`.
int OpenPlaceholder(int fd) {
  const int flags = (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY;
  int opened = open("/dev/null", flags);
  // Without a null device (a bare chroot) the root directory holds the
  // place: reading it or writing to it fails at once, and never waits.
  if (opened == -1) opened = open("/", O_RDONLY | O_DIRECTORY);
  return opened;
}

}  // namespace

void OpenStandardDescriptors() {
  stdout_was_open = IsOpen(STDOUT_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (IsOpen(fd)) continue;
    const int opened = OpenPlaceholder(fd);
    // 0 to fd - 1 are open by now, so the new descriptor is fd; dup2 makes
    // sure of it.
    if (opened != -1 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void IgnoreFileSizeLimitSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

bool StandardOutputWasOpen() { return stdout_was_open; }

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that a signal cuts short returns, so that the
  // program sees the signal at once. Every later signal is noted too (and
  // passed over): a second Ctrl-C does not kill the run half-way.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
}

int InterruptSignal() { return interrupt_signal; }

int SetInterruptSignal(int signal) {
  const int before = interrupt_signal;
  interrupt_signal = signal;
  return before;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Takes on `uid` for good: its groups (those of its passwd entry, or
// `gid` alone for a user the system has no entry of), then the real,
// effective and saved group and user ids, so that the superuser cannot be
// had back. 0, or errno.
int BecomeUser(uid_t uid, gid_t gid) {
  // The entry's name is read before the ids change: nothing of the
  // superuser's is needed after.
  if (const passwd* entry = getpwuid(uid); entry != nullptr) {
    gid = entry->pw_gid;
    if (initgroups(entry->pw_name, gid) != 0) return errno;
  } else if (setgroups(1, &gid) != 0) {
    return errno;
  }
  if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
    return errno;
  }
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 ||
      getresgid(&rgid, &egid, &sgid) != 0) {
    return errno;
  }
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid ||
      sgid != gid) {
    return EPERM;
  }
  // A system that let the ids be set back has kept something of the
  // superuser's: the run must not go on as though it had not.
  if (setuid(0) == 0) return EPERM;
  return 0;
}

}  // namespace

BoardOwner ActAsBoardOwner(const char* config_path) {
  BoardOwner owner;
  if (geteuid() != 0) return owner;
  const std::string path = ToHostPath(config_path);
  struct stat file {};
  struct stat name {};
  struct stat directory {};
  // A CONFIG.TG that is not there is not opened either: the superuser's run
  // ends with that, having written nothing, unless one is put there
  // meanwhile, which nobody judged (no file has the number 0).
  owner.judged = true;
  if (stat(path.c_str(), &file) != 0 || lstat(path.c_str(), &name) != 0 ||
      stat(DirectoryOf(path).c_str(), &directory) != 0) {
    return owner;
  }
  owner.device = static_cast<unsigned long long>(file.st_dev);
  owner.file = static_cast<unsigned long long>(file.st_ino);
  // The owners other than the superuser's, the file's first: its group is
  // the one taken where the system knows no groups of its owner.
  uid_t user = 0;
  gid_t group = 0;
  for (const struct stat* st : {&file, &name, &directory}) {
    if (st->st_uid == 0 || st->st_uid == user) continue;
    if (user != 0) {
      owner.result = BoardOwnerResult::kOwnersDiffer;
      owner.owner = user;
      owner.other = st->st_uid;
      return owner;
    }
    user = st->st_uid;
    group = st->st_gid;
  }
  if (user == 0) return owner;  // the superuser's own board
  owner.owner = user;
  if (const int e = BecomeUser(user, group); e != 0) {
    owner.result = BoardOwnerResult::kFailed;
    owner.error = e;
    return owner;
  }
  owner.result = BoardOwnerResult::kActing;
  return owner;
}

}  // namespace host
