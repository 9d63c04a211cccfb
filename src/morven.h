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

// The configuration. LoadConfig: 0 loaded, 1 not located, 2 not opened,
// 3 no memory. CheckTelegardVersion: 0 accepted, 1 rejected.
int LoadConfig();
int CheckTelegardVersion(unsigned version);

// A memory block of at least `bytes` bytes (bytes / 16 + 1 paragraphs), or
// null. Release it with host::FreeParagraphs().
void* AllocMem(unsigned bytes);

// Stores a zero right after the text of the length-prefixed string at `s`.
void NullTerminate(char* s);

// The configured directories as zero-terminated texts (taken by their length
// bytes). Valid while `config` holds an image.
const char* DataPath();
const char* LogPath();

// The image's version word (little-endian at offset 0).
unsigned ConfigVersion();

// Composes `directory` followed by `name` into `out` (80 bytes). Returns
// false, leaving `out` empty, when the path would exceed 79 characters.
bool ComposePath(char* out, const char* directory, const char* name);

// The activity log and the notices. StartLogging: 0 log opened, 1 not.
// SendMessage: 0 SHORTMSG.DAT opened, 1 not.
int StartLogging();
int SendMessage(const char* text, long user);

// The user database pass.
void Backup();
long NumberOfUsers();   // n >= 1; 0 empty; -1 not opened; -2 corrupt
int Correct(long users);  // 0 done; 1 no memory; 2 not opened; 3 I/O failed
