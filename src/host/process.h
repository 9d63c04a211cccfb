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

// What ActAsBoardOwner() did.
enum class BoardOwnerResult {
  kUnchanged,     // the run goes on as the user it was started as
  kActing,        // the run now acts as the board's owner, `owner`, for good
  kOwnersDiffer,  // CONFIG.TG (or its link) and its directory belong to two
                  // users other than the superuser (`owner` and `other`):
                  // neither is taken for the board's owner
  kFailed,        // the owner's user and groups could not be taken on
                  // (`error`); the run is still the superuser's
};

struct BoardOwner {
  BoardOwnerResult result = BoardOwnerResult::kUnchanged;
  unsigned owner = 0;  // uid
  unsigned other = 0;  // uid
  int error = 0;       // errno
  // The superuser's run judged the board by this CONFIG.TG (device and file
  // number, as FileVersion has them), which must be the one it then loads.
  bool judged = false;
  unsigned long long device = 0;
  unsigned long long file = 0;
};

// A run started by the superuser on a board that belongs to another user
// does its work as that user, with that user's groups, so that nothing the
// user may not write can be reached: `config_path` (a DOS path, as for
// Open()) is CONFIG.TG, found and not yet opened. The board belongs to the
// one user other than the superuser who owns CONFIG.TG, a symbolic link in
// its place or the directory that holds it; where none does, it is the
// superuser's own and the run stays the superuser's. Called by anyone else
// (and on Windows) it does nothing: kUnchanged.
BoardOwner ActAsBoardOwner(const char* config_path);

}  // namespace host
