/*
 * Forks a child that makes a possibly blocking open, so the caller can watch it wait without
 * blocking itself. The child sends its errno and timing back through one pipe, then stays alive
 * until the other pipe reaches end of file. The parent polls the first pipe and closes the second
 * on destruction. Leases are looked up in /proc/locks, which the child can also use to delay its
 * open until one appears.
 */
#include "support/waiting_open_posix.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

namespace {

struct Report {
  int error;
  long long waited_us;
};

long long NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// Closes every descriptor from 3 up but `a` and `b`.
void CloseAllBut(int a, int b) {
  // Sorting leaves three ranges to close: below, between and above the kept pair. Keeping 4 and 5
  // closes 3, nothing between, then 6 upwards.
  if (a > b) std::swap(a, b);
  const unsigned ua = static_cast<unsigned>(a);
  const unsigned ub = static_cast<unsigned>(b);
  if (ua > 3) close_range(3, ua - 1, 0);
  if (ub > ua + 1) close_range(ua + 1, ub - 1, 0);
  close_range(ub + 1, ~0U, 0);
}

}  // namespace

WaitingOpen::WaitingOpen(const std::string& path, int flags)
    : WaitingOpen(path, BoardPlan{flags, 0, {}, true}) {}

WaitingOpen::WaitingOpen(const std::string& path, const BoardPlan& plan) {
  int report[2];
  int release[2];
  if (pipe(report) != 0 || pipe(release) != 0) std::abort();
  pid_ = fork();
  if (pid_ == -1) std::abort();
  if (pid_ == 0) {
    close(report[0]);
    close(release[1]);
    // A board holds no descriptor of ours: one inherited would keep our
    // lease alive after we close, and the open would wait for itself.
    CloseAllBut(report[1], release[0]);
    // There is no time limit here: if the lease never appears, the child loops until the
    // destructor kills it.
    while (plan.after_lease != 0 && !LeasedNow(path, plan.after_lease)) {
      usleep(50);
    }
    const long long start = NowUs();
    const int fd = open(path.c_str(), plan.flags | O_CLOEXEC);
    // Braced initialisers run left to right, so errno is read before NowUs() makes another call.
    Report sent{fd == -1 ? errno : 0, NowUs() - start};
    if (sent.error == 0 && plan.cut_to >= 0 &&
        ftruncate(fd, plan.cut_to) != 0) {
      sent.error = errno;
    }
    for (const BoardPlan::Write& w : plan.writes) {
      if (sent.error != 0) break;
      const auto length = static_cast<ssize_t>(w.bytes.size());
      if (pwrite(fd, w.bytes.data(), w.bytes.size(), w.offset) != length) {
        sent.error = EIO;
      }
    }
    // Closing before reporting means the file is already released when Through() returns true.
    if (fd != -1 && !plan.hold) close(fd);
    (void)!write(report[1], &sent, sizeof sent);
    char ignored;
    // Nothing is ever sent on this pipe; read() returns 0 once the parent closes its end.
    while (read(release[0], &ignored, 1) > 0) {
    }
    _exit(0);
  }
  // With this copy closed, a child that dies early yields end of file, which Through() turns into
  // EIO.
  close(report[1]);
  close(release[0]);
  result_fd_ = report[0];
  release_fd_ = release[1];
}

WaitingOpen::~WaitingOpen() {
  close(release_fd_);
  close(result_fd_);
  // An open still waiting is ended with its process.
  if (!through_) kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool WaitingOpen::Through(int wait_ms) {
  if (through_) return true;
  pollfd ready{result_fd_, POLLIN, 0};
  if (poll(&ready, 1, wait_ms) != 1) return false;
  Report got{};
  if (read(result_fd_, &got, sizeof got) != sizeof got) {
    got = {EIO, -1};
  }
  error_ = got.error;
  waited_us_ = got.waited_us;
  through_ = true;
  return true;
}

std::string LeaseOn(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return "";
  // "1: LEASE  ACTIVE    WRITE 123 fd:01:4567 0 EOF"
  char file[64];
  (void)std::snprintf(file, sizeof file, "%02x:%02x:%lu", major(st.st_dev),
                      minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  char line[256];
  std::string found;
  while (found.empty() && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], state[16], type[16], where[64];
    if (std::sscanf(line, "%*d: %15s %15s %15s %*d %63s", kind, state, type,
                    where) == 4 &&
        std::string(kind) == "LEASE" && std::string(where) == file) {
      found = std::string(state) + " " + type;
    }
  }
  (void)std::fclose(locks);
  return found;
}

bool LeasedNow(const std::string& path, int type) {
  // A lease being broken shows another state, so it doesn't match.
  return LeaseOn(path) == (type == F_WRLCK ? "ACTIVE WRITE" : "ACTIVE READ");
}
