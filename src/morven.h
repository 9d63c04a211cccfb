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
  kExitNoConfig = 100,         // CONFIG.TG not located
  kExitConfigNotOpened = 101,  // CONFIG.TG not opened for reading
  kExitNoConfigMemory = 102,   // no memory for the configuration image
  kExitBadVersion = 103,       // version word not 0x0301..0x0309
  kExitEmptyUsers = 104,       // USERS.DAT holds no record
  kExitUsersNotOpened = 105,   // USERS.DAT not opened for reading
  kExitCorruptUsers = 106,     // length not a whole number of records
  kExitNoRecordMemory = 107,   // no memory for the record buffer
  kExitUsersNotUpdatable = 108,  // USERS.DAT not opened for reading & writing
  kExitUpdateFailed = 109,     // a read, seek or write failed in the pass
};

// The run, stage by stage; never returns (every run ends in ShutDown).
[[noreturn]] void MorvenMain();

// The banner.
void Title();

// Ends the run with `code`: for an error, the log line, the message in light
// red with a bell and the exit-code line; then the process exit.
[[noreturn]] void ShutDown(int code);
