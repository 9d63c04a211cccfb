// The table of exit codes.
#include "exit_codes.h"

#include <cstdio>
#include <iterator>

namespace {

// Row order carries meaning: a row with null help shares the help line of the nearest row above
// that has one, so 130 and 143 must stay directly after 129. A row that leaves out the last member
// gets a null dry_run_message, and its message then serves dry runs too.
constexpr ExitCodeInfo kExitCodes[] = {
    {kExitDone, ExitFile::kNone, nullptr, "done"},
    {kExitNoConfig, ExitFile::kConfigSearch,
     "ERROR: Unable to locate CONFIG.TG.@M",
     "CONFIG.TG not found on the search path nor through TELEGARD"},
    {kExitConfigNotOpened, ExitFile::kConfig,
     "ERROR: Unable to open CONFIG.TG for reading.@M",
     "CONFIG.TG could not be opened for reading"},
    {kExitNoConfigMemory, ExitFile::kNone,
     "ERROR: Unable to allocate memory.@M", "no memory for the configuration"},
    {kExitBadVersion, ExitFile::kConfig,
     "ERROR: Incorrect Telegard version number.@M"
     "       Supported version is 3.02.@M",
     "CONFIG.TG is not of version 3.01 to 3.09"},
    // A warning's exit-code line stands under its text, two columns in.
    {kExitEmptyUsers, ExitFile::kUsers, "WARNING: User database is empty.@M  ",
     "USERS.DAT holds no user (warning)"},
    {kExitUsersNotOpened, ExitFile::kUsers,
     "ERROR: Unable to open USERS.DAT for reading.@M",
     "USERS.DAT could not be opened for reading"},
    {kExitCorruptUsers, ExitFile::kUsers,
     "WARNING: User database is corrupt.@M  ",
     "USERS.DAT is not a whole number of records (warning)"},
    {kExitNoRecordMemory, ExitFile::kNone,
     "ERROR: Unable to allocate memory.@M", "no memory for the record buffer"},
    {kExitUsersNotUpdatable, ExitFile::kUsers,
     "ERROR: Unable to open USERS.DAT for reading & writing.@M",
     "USERS.DAT could not be opened for reading and writing"},
    {kExitUpdateFailed, ExitFile::kUsers,
     "ERROR: Unable to update USERS.DAT.@M",
     "a read or write of USERS.DAT failed during the pass",
     "ERROR: Unable to read USERS.DAT.@M"},
    {kExitBackupFailed, ExitFile::kBackup,
     "ERROR: Unable to back up USERS.DAT.@M",
     "USERS.DAT could not be backed up (to USERS.DBK; USERS.UBK for --undo)"},
    {kExitUsage, ExitFile::kNone, nullptr,
     "the command line was not understood"},
    {kExitNoOutput, ExitFile::kNone,
     "ERROR: Unable to write to standard output.@M",
     "standard output could not be written"},
    // Why follows, from the undo (UnfitBackupText()).
    {kExitBackupUnfit, ExitFile::kUndoSource,
     "ERROR: Unable to undo from USERS.DBK.@M",
     "USERS.DBK missing, held, unreadable or not a backup (--undo)"},
    {kExitUsersKept, ExitFile::kUsers,
     "ERROR: Unable to open USERS.DAT again after letting the board in.@M"
     "       The users before the one shown are done and logged.@M",
     "USERS.DAT, let go for the board during the pass, was not had back"},
    // The lock directory and why follow, from the run.
    {kExitLockRoot, ExitFile::kNone,
     "ERROR: Unable to share files with dosemu2 through@M",
     "a lock directory of dosemu2's could not be used"},
    {kExitHangUp, ExitFile::kNone, "ERROR: Run interrupted.@M",
     "stopped by SIGHUP, SIGINT (Ctrl-C) or SIGTERM"},
    {kExitInterrupted, ExitFile::kNone, "ERROR: Run interrupted.@M", nullptr},
    {kExitTerminated, ExitFile::kNone, "ERROR: Run interrupted.@M", nullptr},
};

}  // namespace

// The span views a constant array of static lifetime, so it stays valid for the whole run and the
// caller frees nothing.
std::span<const ExitCodeInfo> ExitCodes() { return kExitCodes; }

// Starts at row i and adds each following row until one has help of its own: from the row of 129
// it builds "129", "129, 130", then "129, 130, 143". `i` must be the index of a row, as the first
// pass through the loop is what terminates `out`.
void ExitCodeLabel(std::size_t i, char* out, std::size_t size) {
  std::size_t used = 0;
  for (std::size_t j = i; j < std::size(kExitCodes); ++j) {
    // The test skips row i itself, whose own help would otherwise end the loop before anything was
    // written.
    if (j > i && kExitCodes[j].help != nullptr) break;
    const int n = std::snprintf(out + used, size - used, j == i ? "%d" : ", %d",
                                kExitCodes[j].code);
    // snprintf() returns the length it wanted, without the NUL, so a result equal to the space
    // left is already cut short. With a size of 8, "129" leaves 5 bytes and ", 130" wants 5: the
    // label ends as "129, 13", still terminated.
    if (n < 0 || static_cast<std::size_t>(n) >= size - used) return;
    used += static_cast<std::size_t>(n);
  }
}

const char* ExitMessage(int code, bool dry_run) {
  for (const ExitCodeInfo& info : kExitCodes) {
    // A row with a null message is passed over like a wrong code, so 0 and 111 end at the general
    // message below and the result is never null.
    if (info.code != code || info.message == nullptr) continue;
    // Code 109 speaks of updating USERS.DAT in a real run and of reading it in a dry one.
    return dry_run && info.dry_run_message != nullptr ? info.dry_run_message
                                                      : info.message;
  }
  return "ERROR: Run failed.@M";
}

// Matches on the code alone, so a row without a message still gives its file.
ExitFile ExitFileOf(int code) {
  for (const ExitCodeInfo& info : kExitCodes) {
    if (info.code == code) return info.file;
  }
  return ExitFile::kNone;
}
