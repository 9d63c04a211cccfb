// The run from start to end, and its one way out.
#include "morven.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "activity_log.h"
#include "command_line.h"
#include "config.h"
#include "host/console.h"
#include "host/exit.h"
#include "host/memory.h"
#include "host/process.h"
#include "host/terminal.h"
#include "print.h"
#include "user_database_pass.h"

unsigned char* config = nullptr;
DataFile alog;

namespace {

// The message lines of each exit code, in colour markup.
const char* MessageFor(int code) {
  switch (code) {
    case kExitNoConfig:
      return "ERROR: Unable to locate CONFIG.TG.@M";
    case kExitConfigNotOpened:
      return "ERROR: Unable to open CONFIG.TG for reading.@M";
    case kExitNoConfigMemory:
    case kExitNoRecordMemory:
      return "ERROR: Unable to allocate memory.@M";
    case kExitBadVersion:
      return "ERROR: Incorrect Telegard version number.@M"
             "       Supported version is 3.02.@M";
    case kExitEmptyUsers:
      return "WARNING: User database is empty.@M  ";
    case kExitUsersNotOpened:
      return "ERROR: Unable to open USERS.DAT for reading.@M";
    case kExitCorruptUsers:
      return "WARNING: User database is corrupt.@M  ";
    case kExitUsersNotUpdatable:
      return "ERROR: Unable to open USERS.DAT for reading & writing.@M";
    case kExitUpdateFailed:
      return "ERROR: Unable to update USERS.DAT.@M";
    case kExitBackupFailed:
      return "ERROR: Unable to back up USERS.DAT.@M";
    case kExitNoOutput:
      return "ERROR: Unable to write to standard output.@M";
    case kExitHangUp:
    case kExitInterrupted:
    case kExitTerminated:
      return "ERROR: Run interrupted.@M";
    default:
      // No stage raises any other code; should one ever arrive, it is still
      // reported as a failure with its number.
      return "ERROR: Run failed.@M";
  }
}

// Prints `text` on standard output and ends the process: 0, or
// kExitNoOutput when it could not be written whole (a full disk, a closed
// pipe, a standard output that was not open), which a caller must not take
// for success.
[[noreturn]] void PrintAndExit(const char* text) {
  const std::size_t length = std::strlen(text);
  if (host::WriteStandardOutput(text, length, /*wait=*/true) !=
      static_cast<long>(length)) {
    (void)std::fputs("morven: unable to write to standard output.\n", stderr);
    host::Exit(kExitNoOutput);
  }
  host::Exit(kExitDone);
}

// Ends the run as interrupted once a signal has asked it to stop. Looked at
// after each stage, before its result is acted on: a stage that a signal cut
// short (a retry window, the backup, the pass) has failed for that reason.
void StopIfInterrupted() {
  if (const int signal = host::InterruptSignal(); signal != 0) {
    ShutDown(128 + signal);
  }
}

// The banner, CONFIG.TG loaded and its version checked: the start of every
// run, a dry one too.
void StartRun() {
  host::CatchInterrupts();
  Title();

  const int loaded = LoadConfig();
  StopIfInterrupted();
  if (loaded != 0) ShutDown(99 + loaded);
  if (CheckTelegardVersion(ConfigVersion()) != 0) ShutDown(kExitBadVersion);
}

// The records counted; a count that ends the run ends it here.
long CountUsers() {
  const long users = NumberOfUsers();
  StopIfInterrupted();
  if (users <= 0) ShutDown(static_cast<int>(kExitEmptyUsers - users));
  return users;
}

[[noreturn]] void Finish() {
  host::FreeParagraphs(config);
  config = nullptr;
  ShutDown(kExitDone);
}

[[noreturn]] void Run() {
  StartRun();

  // The log and the notices never end a run. USERS.DAT is never rewritten
  // without a whole backup; a USERS.DAT the backup cannot open, the count
  // could not open either.
  StartLogging();
  StopIfInterrupted();
  SendMessage("Thank-you for using Morven!", 1);
  StopIfInterrupted();
  const int backup = Backup();
  StopIfInterrupted();
  if (backup != kBackupMade) {
    ShutDown(backup == kBackupUsersNotOpened ? kExitUsersNotOpened
                                             : kExitBackupFailed);
  }

  const long users = CountUsers();
  // A pass that was done is done: a signal after its last record changes
  // nothing of it.
  if (int r = Correct(users); r != 0) {
    StopIfInterrupted();
    ShutDown(r == 5 ? kExitBackupFailed : kExitCorruptUsers + r);
  }
  Finish();
}

// The stages that only read, with their exit codes, then the pass read as
// a run would make it: no log, no notices, no backup, nothing written.
// Standard output carries the change lines, so without a controlling
// terminal the screen goes to standard error.
[[noreturn]] void DryRunMain() {
  host::SetScreenFallback(host::ScreenFallback::kStandardError);
  StartRun();
  const long users = CountUsers();
  const int result = DryRun(users, host::StandardOutputIsScreen());
  if (result == 0) Finish();
  // A wait that a signal cut short (a retry window, a slow reader) failed
  // for that reason.
  StopIfInterrupted();
  switch (result) {
    case 1:
      ShutDown(kExitNoRecordMemory);
    case 2:
      ShutDown(kExitUsersNotOpened);
    case 5:
      ShutDown(kExitNoOutput);
    default:  // 3 a read failed
      ShutDown(kExitUpdateFailed);
  }
}

}  // namespace

void Title() {
  ColorPrint out;
  out.Print("@M@%c@%c", 10, 0);
  out.Print("Morven version 1.00 for Telegard version 3.02.@M");
  out.Print("@%c@M", 14);
  out.Print("A program to correct the capitalization of addresses in@M");
  out.Print("the Telegard user database.@M@M");
}

void ShutDown(int code) {
  if (code == kExitDone) {
    StopLogging();
    host::Exit(0);
  }
  LogFormat("Error #%d.%c%c", code, 13, 10);
  StopLogging();
  ColorPrint out;
  out.Print("@M@%c%c", 12, 7);
  // The message is a constant of ours: printed as it stands, markup and all.
  out.LineOut(MessageFor(code));
  out.Print("       Exit code is %d@M", code);
  host::Exit(code);
}

void MorvenMain(int argc, const char* const argv[]) {
  Command command = Command::kRun;
  std::string error;
  if (ParseCommandLine(argc, argv, &command, &error) != 0) {
    (void)std::fprintf(stderr, "%s\n", error.c_str());
    host::Exit(kExitUsage);
  }
  switch (command) {
    case Command::kHelp:
      PrintAndExit(HelpText());
    case Command::kVersion:
      PrintAndExit(VersionText());
    case Command::kDryRun:
      DryRunMain();
    case Command::kRun:
      break;
  }
  Run();
}
