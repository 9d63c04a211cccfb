// Another process stopped where it happens to be, for tests that look at a
// program's state between two of its steps: SIGSTOP sent, and its stop seen
// in /proc before the test goes on (SIGCONT lets it go on).
#pragma once

#include <sys/types.h>

// The state letter of process `pid` in /proc ('R', 'S', 'T', 'Z', ...), or
// 0 when there is none.
char StateOf(pid_t pid);

// Stops `pid` (SIGSTOP) and waits until it has stopped; false when it could
// not be stopped.
bool Freeze(pid_t pid);
