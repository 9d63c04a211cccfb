/*
 * Runs a body in a forked child over two pipes: one brings its result byte back, the other keeps
 * the child waiting until Release() closes it.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/other_process.h"

OtherProcess::OtherProcess(const std::function<char()>& body) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  pid_ = fork();
  if (pid_ == -1) std::abort();
  if (pid_ == 0) {
    // If the child kept its copy of this write end, its read below would never see end of file and
    // Release() would wait forever.
    close(to_child[1]);
    close(from_child[0]);
    const char result = body();
    (void)!write(from_child[1], &result, 1);
    char ignored;
    while (read(to_child[0], &ignored, 1) > 0) {
    }
    // _exit() skips the exit handlers and stdio buffers copied from the parent.
    _exit(0);
  }
  close(to_child[0]);
  close(from_child[1]);
  release_ = to_child[1];
  if (read(from_child[0], &result_, 1) != 1) result_ = '?';
  close(from_child[0]);
}

void OtherProcess::Release() {
  if (pid_ <= 0) return;
  close(static_cast<int>(release_));
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

char RunAsNobody(const std::function<char()>& body) {
  OtherProcess run([&body] {
    if (geteuid() == 0 && setuid(65534) != 0) return 'S';
    return body();
  });
  return run.result();
}
