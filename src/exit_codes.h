// The exit codes of a run: one table of each code with its message and its
// line of --help, which ShutDown(), HelpText() and the README's check read.
#pragma once

#include <cstddef>
#include <span>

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
  kExitBackupUnfit = 113,        // no USERS.DBK an undo can put back from
  kExitUsersKept = 114,          // USERS.DAT let go for the board during the
                                 // pass and not had back within the window
  kExitLockRoot = 115,           // a board emulator's lock root unusable
  // A run stopped by a signal ends with 128 + the signal's number.
  kExitHangUp = 129,       // SIGHUP: the terminal went away
  kExitInterrupted = 130,  // SIGINT: Ctrl-C
  kExitTerminated = 143,   // SIGTERM: asked to end
};

// The file an exit code is about, which the line after its exit-code line
// names (failed_path.h).
enum class ExitFile {
  kNone,
  kConfigSearch,  // CONFIG.TG looked for and not found
  kConfig,        // the CONFIG.TG that LoadConfig() tried or read
  kUsers,         // USERS.DAT of the data directory
  kBackup,        // the backup the run made or tried (USERS.DBK, or
                  // USERS.UBK for an undo), in the data directory
  kUndoSource,    // USERS.DBK of the data directory, as an undo reads it
};

struct ExitCodeInfo {
  ExitCode code;
  ExitFile file;  // the file the code is about
  // The lines ShutDown() shows, in colour markup; null for a code it never
  // shows (0, and 111, which is refused on standard error).
  const char* message;
  // Its line of --help after the code; null when it shares the line of the
  // code before it, whose line then names both.
  const char* help;
  // The message of a dry run, where it differs: nothing is written there.
  const char* dry_run_message = nullptr;
};

// Every exit code, in increasing order.
std::span<const ExitCodeInfo> ExitCodes();

// The codes that the help of ExitCodes()[i] stands for, as --help and the
// README list them: its code, then those after it that share its line, each
// after ", " ("129, 130, 143"). Written into `out` (`size` bytes, 32 are
// enough), always NUL-terminated.
void ExitCodeLabel(std::size_t i, char* out, std::size_t size);

// The message of `code` in colour markup: its table's (its dry run's in a
// `dry_run`), or "ERROR: Run failed.@M" for a code with none (no stage
// raises one; should it ever, it is still reported as a failure with its
// number).
const char* ExitMessage(int code, bool dry_run = false);

// The file `code` is about: its table's, kNone for a code not in it.
ExitFile ExitFileOf(int code);
