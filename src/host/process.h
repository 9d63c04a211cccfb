// The process the program runs in: the standard descriptors it is started
// with, and the signals that ask it to stop.
#pragma once

namespace host {

// Opens each of the standard descriptors 0, 1 and 2 that is not open on the
// null device (for reading for 0, writing for 1 and 2), so that no file the
// program opens later can take one of them: output meant for the screen or
// an error report never lands in a board file. main() calls it first.
void OpenStandardDescriptors();

// From now on a write past the process's file-size limit (ulimit -f, a
// service manager's LimitFSIZE) fails with EFBIG, as a write to a full disk
// fails, instead of the signal it raises ending the process half-way (the
// POSIX host ignores SIGXFSZ; Windows has no such limit). main() calls it
// first.
void IgnoreFileSizeLimitSignal();

// Whether standard output was open when OpenStandardDescriptors() ran (true
// when it has not run). The screen goes to standard output only then.
bool StandardOutputWasOpen();

// From now on SIGINT (Ctrl-C), SIGTERM and SIGHUP only note that the run is
// to stop; the program looks at InterruptSignal() where it can stop cleanly.
// A wait that such a signal cuts short (a pause, a poll) returns early.
void CatchInterrupts();

// 0 while no such signal has come; else the number of the first one.
int InterruptSignal();

// For tests: as though `signal` had come (0: as though none had).
void SetInterruptSignal(int signal);

}  // namespace host
