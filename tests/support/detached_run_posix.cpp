/*
 * Starts a program with fork and exec on chosen descriptors and follows it until it is reaped. The
 * constructor makes the pipes and argument arrays first, then forks; the parent keeps the read
 * ends and the child the write ends. Running() normally reaps the child, and ended_ records that,
 * so Wait() and the destructor do not signal a pid that is no longer ours.
 */
#include "support/detached_run_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/child_posix.h"

namespace {

constexpr auto kSafetyTimeout = std::chrono::seconds(60);

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const Stdio (&io)[3], const int (&child_ends)[3],
                             const char* cwd, char* const* argv,
                             char* const* envp) {
  BeginChildSession();
  for (int fd = 0; fd < 3; ++fd) {
    int from = -1;
    if (io[fd] == Stdio::kNull) {
      from = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } else if (io[fd] == Stdio::kPipe || io[fd] == Stdio::kFullPipe) {
      from = child_ends[fd];
    }
    // dup2() clears close-on-exec on the copy, so the program keeps its descriptor while the
    // original pipe ends close at exec.
    if (from >= 0 && dup2(from, fd) != fd) _exit(125);
  }
  // Closed last: a number freed earlier would be handed out by the next open() of /dev/null and
  // stay open.
  for (int fd = 0; fd < 3; ++fd) {
    if (io[fd] == Stdio::kClosed) close(fd);
  }
  ExecInDirectory(cwd, argv, envp);
}

// Fills the pipe whose write end is `fd`, leaving it blocking as the
// program gets it. Returns the bytes written.
std::size_t Fill(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // Nonblocking, so that write() fails on a full pipe instead of hanging; a 65536-byte pipe takes
  // sixteen blocks.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  static const char filler[4096] = {};
  std::size_t filled = 0;
  for (ssize_t n; (n = write(fd, filler, sizeof filler)) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  fcntl(fd, F_SETFL, flags);
  return filled;
}

}  // namespace

DetachedRun::DetachedRun(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env,
                         const std::string& cwd, const Stdio (&io)[3]) {
  int child_ends[3] = {-1, -1, -1};
  for (int fd = 1; fd < 3; ++fd) {
    if (io[fd] != Stdio::kPipe && io[fd] != Stdio::kFullPipe) continue;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pipes_[fd] = ends[0];
    child_ends[fd] = ends[1];
    if (io[fd] == Stdio::kFullPipe) filler_[fd] = Fill(ends[1]);
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  std::vector<char*> arg_pointers = ExecPointers(args);
  std::vector<char*> env_pointers = ExecPointers(environment);
  pid_ = fork();
  if (pid_ == 0) {
    StartChild(io, child_ends, cwd.c_str(), arg_pointers.data(),
               env_pointers.data());
  }
  // While the parent holds a write end, ReadAll() would not see end of file.
  for (int end : child_ends) {
    if (end >= 0) close(end);
  }
}

DetachedRun::~DetachedRun() {
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    Wait();
  }
  for (int fd : pipes_) {
    if (fd >= 0) close(fd);
  }
}

bool DetachedRun::Running() {
  if (ended_ || pid_ <= 0) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

std::string DetachedRun::ReadAll(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pipes_[fd], buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // The filler comes first: with 65536 bytes of it and 65546 read, the last 10 are returned.
      // min() keeps substr() from throwing when less than the filler arrived.
      return data.substr(std::min(filler_[fd], data.size()));
    }
  }
}

int DetachedRun::Wait() {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + kSafetyTimeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}
