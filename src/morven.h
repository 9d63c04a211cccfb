// The address correction program: the run, its stages and its one way out.
#pragma once

#include <cstddef>

#include "datafile.h"

// The configuration image: the first 7076 bytes of CONFIG.TG (telegard.h),
// null until LoadConfig() succeeds.
extern unsigned char* config;

// The activity log, open from StartLogging() to ShutDown().
extern DataFile alog;

// Exit codes of a run (0 is a completed run).
enum ExitCode : int {
  kExitDone = 0,
  kExitNoConfig = 100,           // CONFIG.TG not located
  kExitConfigNotOpened = 101,    // CONFIG.TG not opened for reading
  kExitNoConfigMemory = 102,     // no memory for the configuration image
  kExitBadVersion = 103,         // version word not 0x0301..0x0309
  kExitEmptyUsers = 104,         // USERS.DAT holds no record
  kExitUsersNotOpened = 105,     // USERS.DAT not opened for reading
  kExitCorruptUsers = 106,       // length not a whole number of records
  kExitNoRecordMemory = 107,     // no memory for the record buffer
  kExitUsersNotUpdatable = 108,  // USERS.DAT not opened for reading & writing
  kExitUpdateFailed = 109,       // a read, seek or write failed in the pass
  kExitBackupFailed = 110,       // no whole copy of USERS.DAT made
  kExitUsage = 111,              // the command line was not understood
  kExitNoOutput = 112,           // standard output could not be written
  // A run stopped by a signal ends with 128 + the signal's number.
  kExitHangUp = 129,       // SIGHUP: the terminal went away
  kExitInterrupted = 130,  // SIGINT: Ctrl-C
  kExitTerminated = 143,   // SIGTERM: asked to end
};

// The program: reads the command line (argv[0] to argv[argc - 1]), then
// prints what an option asks for or makes the run, stage by stage. Never
// returns: a run ends in ShutDown(), the rest in the process exit. A command
// line that is not understood is refused on standard error with
// kExitUsage before anything is opened.
[[noreturn]] void MorvenMain(int argc, const char* const argv[]);

// The banner.
void Title();

// Ends the run with `code`: for an error, the log line, the message in light
// red with a bell and the exit-code line; then the process exit.
[[noreturn]] void ShutDown(int code);
