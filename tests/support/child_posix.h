// What the test support's runners share in starting a program: the
// pointer arrays execve() takes, and the child's first and last steps
// between fork and exec (async-signal-safe calls only).
#pragma once

#include <string>
#include <vector>

// The char* array execve() takes for `strings`, ending in nullptr; it
// points into `strings`, which must outlive it.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// In the child: no signal blocked, and a session of its own (no
// controlling terminal, until it opens one).
void BeginChildSession();

// The directory that the programs started from here see as /tmp ("" for
// the machine's own), where they keep dosemu2's lock roots: a mount of
// their own, where the tests may make one (as the superuser), else the
// machine's /tmp. Returns the one set before.
std::string SetChildrenTmp(const std::string& dir);

// In the child: /tmp as SetChildrenTmp() gives it, into `cwd`, then
// `argv[0]` (a path; no search) with `argv` and `envp`. Exits with 125 when
// that /tmp cannot be mounted, 126 when `cwd` cannot be entered, 127 when
// the program cannot be run.
[[noreturn]] void ExecInDirectory(const char* cwd, char* const* argv,
                                  char* const* envp);
