// The run from start to end, and its one way out.
#include "morven.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "activity_log.h"
#include "board_files.h"
#include "command_line.h"
#include "config.h"
#include "dry_run.h"
#include "exit_codes.h"
#include "failed_path.h"
#include "host/exit.h"
#include "host/lock_roots.h"
#include "host/memory.h"
#include "host/process.h"
#include "lock_root_notes.h"
#include "print.h"
#include "run_state.h"
#include "screen/console.h"
#include "screen/terminal.h"
#include "telegard.h"
#include "undo.h"
#include "user_database_pass.h"

namespace {

// What the driver keeps for the run; each stage keeps its own (run_state.h).
struct DriverRun {
  // A dry run: its messages say that nothing is written.
  bool dry_run = false;
  // The code of a ShutDown() under way; -1 while none is.
  int ending_with = -1;
};
DriverRun run;

}  // namespace

namespace {

// The lock roots of dosemu2's checked before the first open: one that no
// dosemu2 of this user can lock a file in is passed over with a warning,
// one whose locks cannot be trusted ends the run.
void CheckLockRoots() {
  std::vector<host::LockRootTrouble> passed_over;
  const host::LockRootTrouble trouble = host::CheckLockRoots(&passed_over);
  ColorPrint out;
  for (const host::LockRootTrouble& passed : passed_over) {
    out.Print("WARNING: dosemu2's lock directory %s passed over:@M",
              ShownLockRoot(passed.root).c_str());
    out.Print("         %s;@M", host::LockRootReason(passed).c_str());
    out.Print("         no dosemu2 of this user can lock files there.@M@M");
  }
  if (host::StopsRun(trouble.state)) ShutDown(kExitLockRoot);
}

}  // namespace

namespace {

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

// The line under an error's message: `text` (plain text, no markup)
// indented as the message's own second lines.
[[noreturn]] void ShutDownWithDetail(ExitCode code, const char* text) {
  char escaped[2 * kWritesMaxText];
  EscapeMarkup(text, escaped, sizeof escaped);
  char detail[sizeof escaped + 16];
  (void)std::snprintf(detail, sizeof detail, "       %s@M", escaped);
  ShutDown(code, detail);
}

// USERS.DAT and the backup `name` are one file: the backup would replace
// the file the pass writes. Both paths are named.
[[noreturn]] void ShutDownUsersIsBackup(const char* name) {
  char users[kPathBufferSize];
  char backup[kPathBufferSize];
  (void)DataFilePath(users, kUsersFileName);
  (void)DataFilePath(backup, name);
  char text[2 * kPathBufferSize + 32];
  (void)std::snprintf(text, sizeof text, "%s and %s are the same file.", users,
                      backup);
  ShutDownWithDetail(kExitBackupFailed, text);
}

// A write cut a record in two and its bytes could not be put back: the
// backup the pass made, `name`, holds it as it was.
[[noreturn]] void ShutDownRecordCut(long user,
                                    const char* name = kUsersBackupName) {
  char text[96];
  (void)std::snprintf(text, sizeof text,
                      "User #%ld may be partly written; restore it from %s.",
                      user, name);
  ShutDownWithDetail(kExitUpdateFailed, text);
}

// The superuser's run on a board of another user's goes on as that user,
// from before CONFIG.TG is opened; a board whose owner cannot be told, or
// taken on, is not opened at all. Returns what was done.
host::BoardOwner ActAsBoardOwner(const std::string& config_path) {
  const host::BoardOwner owner = host::ActAsBoardOwner(config_path.c_str());
  char text[160];
  switch (owner.result) {
    case host::BoardOwnerResult::kUnchanged:
    case host::BoardOwnerResult::kActing:
      return owner;
    case host::BoardOwnerResult::kOwnersDiffer:
      (void)std::snprintf(text, sizeof text,
                          "It and its directory belong to two users, uids %u "
                          "and %u.",
                          owner.owner, owner.other);
      break;
    case host::BoardOwnerResult::kFailed:
      (void)std::snprintf(text, sizeof text,
                          "The superuser could not act as its owner, uid %u: "
                          "%s.",
                          owner.owner, std::strerror(owner.error));
      break;
  }
  ShutDownWithDetail(kExitConfigNotOpened, text);
}

// CONFIG.TG's version is not one of those accepted: which it is, and which
// are, under the message's own "Supported version" line.
[[noreturn]] void ShutDownBadVersion(unsigned version) {
  char text[96];
  (void)std::snprintf(text, sizeof text,
                      "CONFIG.TG is version %u.%02u; %u.%02u to %u.%02u are "
                      "accepted.",
                      version >> 8, version & 0xFFU, kOldestVersion >> 8,
                      kOldestVersion & 0xFFU, kNewestVersion >> 8,
                      kNewestVersion & 0xFFU);
  ShutDownWithDetail(kExitBadVersion, text);
}

// The banner, CONFIG.TG loaded and its version checked: the start of every
// run, a dry one too. The lock roots are those of the user the run acts as.
void StartRun() {
  host::CatchInterrupts();
  Title();
  std::string config_path;
  const ConfigResult located = LocateConfig(&config_path);
  host::BoardOwner owner;
  if (located == ConfigResult::kLoaded) owner = ActAsBoardOwner(config_path);
  CheckLockRoots();

  const ConfigResult loaded =
      located == ConfigResult::kLoaded ? LoadConfigFrom(config_path) : located;
  StopIfInterrupted();
  if (loaded != ConfigResult::kLoaded) ShutDown(ExitCodeFor(loaded));
  // Another CONFIG.TG put in its place meanwhile was judged by nobody.
  host::FileVersion judged;
  judged.device = owner.device;
  judged.file = owner.file;
  if (owner.judged && !IsConfigFile(judged)) {
    ShutDownWithDetail(kExitConfigNotOpened,
                       "It changed between the check of its owner and its "
                       "open.");
  }
  NoteLockRootsGoneOnWithout();
  if (CheckTelegardVersion(ConfigVersion()) != 0) {
    ShutDownBadVersion(ConfigVersion());
  }
}

// The records counted; a count that ends the run ends it here.
long CountUsers() {
  const UserCount count = NumberOfUsers();
  StopIfInterrupted();
  if (count.result != CountResult::kCounted) {
    ShutDown(ExitCodeFor(count.result));
  }
  return count.users;
}

[[noreturn]] void Finish() {
  host::FreeParagraphs(config);
  config = nullptr;
  ShutDown(kExitDone);
}

[[noreturn]] void Run() {
  StartRun();

  // The log and the notices never end a run. USERS.DAT is never rewritten
  // without a whole backup, which the pass makes once it holds the file to
  // write: a run that ends before keeps the old one.
  StartLogging();
  StopIfInterrupted();
  SendMessage("Thank-you for using Morven!", 1);
  StopIfInterrupted();

  const long users = CountUsers();
  // A pass that was done is done: a signal after its last record changes
  // nothing of it.
  long cut_user = 0;
  if (const CorrectResult r = Correct(users, &cut_user);
      r != CorrectResult::kDone) {
    StopIfInterrupted();
    if (r == CorrectResult::kUsersIsBackup) {
      ShutDownUsersIsBackup(kUsersBackupName);
    }
    if (r == CorrectResult::kRecordCut) ShutDownRecordCut(cut_user);
    ShutDown(ExitCodeFor(r));
  }
  Finish();
}

// The start of a dry run, of the pass or of an undo: the stages that only
// read, with their exit codes, and messages that say nothing is written.
// Standard output carries the lines, so without a controlling terminal the
// screen goes to standard error. Returns the records counted.
long StartDryRun() {
  run.dry_run = true;
  // It reads what dosemu2's lock directories hold, and makes none of them.
  host::OnlyReadLockRoots();
  host::SetScreenFallback(host::ScreenFallback::kStandardError);
  StartRun();
  return CountUsers();
}

// The pass read as a run would make it: no log, no notices, no backup,
// nothing written.
[[noreturn]] void DryRunMain() {
  const long users = StartDryRun();
  const DryRunResult result = DryRun(users, host::StandardOutputIsScreen());
  if (result == DryRunResult::kDone) Finish();
  // A wait that a signal cut short (a retry window, a slow reader) failed
  // for that reason.
  StopIfInterrupted();
  ShutDown(ExitCodeFor(result));
}

// An undo's end that is not done: USERS.DBK unfit says why, a record cut
// names its user.
[[noreturn]] void ShutDownUndo(UndoResult r, const UndoSource& source) {
  StopIfInterrupted();
  if (r == UndoResult::kBackupUnfit) {
    ShutDownWithDetail(kExitBackupUnfit, UnfitBackupText(source.unfit()));
  }
  if (r == UndoResult::kRecordCut) {
    ShutDownRecordCut(source.cut_user(), kUndoBackupName);
  }
  if (r == UndoResult::kUsersIsBackup) ShutDownUsersIsBackup(kUndoBackupName);
  ShutDown(ExitCodeFor(r));
}

// "2 users followed to a new place, 1 could not be paired." into `out`
// (`size` bytes); empty when every user stands where it stood.
void PairingLine(const UndoSource& source, char* out, std::size_t size) {
  out[0] = '\0';
  const long followed = source.followed();
  const long unpaired = source.unpaired();
  if (followed == 0 && unpaired == 0) return;
  (void)std::snprintf(out, size,
                      "%ld user%s followed to a new place, %ld could not be "
                      "paired.",
                      followed, followed == 1 ? "" : "s", unpaired);
}

// An undo: the start of a run and its log, the records counted, USERS.DBK
// checked and its users paired with USERS.DAT's; then, where some field may
// be put back, the fields put back, USERS.DAT first copied, once held, to a
// backup of its own (USERS.UBK: USERS.DBK is what it undoes from, and stays
// as it is). An undo refused, one with nothing to put back, or one that
// never holds USERS.DAT to write, keeps the last USERS.UBK. A short message
// for the sysop says how many.
[[noreturn]] void UndoMain() {
  StartRun();
  StartLogging();
  StopIfInterrupted();
  CountUsers();

  UndoSource source;
  if (const UndoResult r = source.Prepare(); r != UndoResult::kDone) {
    ShutDownUndo(r, source);
  }
  StopIfInterrupted();
  char pairing[96];
  PairingLine(source, pairing, sizeof pairing);
  if (pairing[0] != '\0') LogFormat("%s%c%c", pairing, 13, 10);
  long fields = 0;
  if (source.MayPutBack()) {
    if (const UndoResult r = source.PutBack(&fields); r != UndoResult::kDone) {
      ShutDownUndo(r, source);
    }
  }
  source.Close();
  // The short message goes before the closing lines, which say whether it
  // went in.
  char text[64];
  (void)std::snprintf(text, sizeof text, "Morven --undo put back %ld field%s.",
                      fields, fields == 1 ? "" : "s");
  SendMessage(text, 1);
  char summary[64 + sizeof pairing];
  (void)std::snprintf(summary, sizeof summary, "%ld field%s put back.@M%s%s",
                      fields, fields == 1 ? "" : "s", pairing,
                      pairing[0] == '\0' ? "" : "@M");
  ShowClosingLines(summary);
  Finish();
}

// What an undo would put back, read as the dry run reads: nothing written.
[[noreturn]] void UndoDryRunMain() {
  const long users = StartDryRun();
  UndoSource source;
  const bool lines_on_screen = host::StandardOutputIsScreen();
  UndoResult result = source.Prepare();
  if (result == UndoResult::kDone) {
    result = source.DryRun(users, lines_on_screen);
  }
  // Under the summary, as under an undo's closing lines: how many users
  // moved or could not be paired.
  char pairing[96];
  PairingLine(source, pairing, sizeof pairing);
  if (result == UndoResult::kDone && pairing[0] != '\0') {
    const std::size_t length = std::strlen(pairing);
    pairing[length] = '\n';
    if (!lines_on_screen &&
        host::WriteStandardOutput(pairing, length + 1, /*wait=*/true) !=
            static_cast<long>(length + 1)) {
      result = UndoResult::kNoOutput;
    }
    pairing[length] = '\0';
    ColorPrint out;
    if (result == UndoResult::kDone) out.Print("%s@M", pairing);
  }
  if (result == UndoResult::kDone) Finish();
  ShutDownUndo(result, source);
}

}  // namespace

// Each stage's outcomes as exit codes, all in one place. A stage that a
// signal cut short ends the run with the signal's code before its outcome
// is looked at (StopIfInterrupted()), so an interrupted outcome maps to
// kExitInterrupted only for form's sake.
ExitCode ExitCodeFor(ConfigResult result) {
  switch (result) {
    case ConfigResult::kLoaded:
      return kExitDone;
    case ConfigResult::kNotLocated:
      return kExitNoConfig;
    case ConfigResult::kNotOpened:
      return kExitConfigNotOpened;
    case ConfigResult::kNoMemory:
      return kExitNoConfigMemory;
  }
  return kExitConfigNotOpened;
}

ExitCode ExitCodeFor(CountResult result) {
  switch (result) {
    case CountResult::kCounted:
      return kExitDone;
    case CountResult::kEmpty:
      return kExitEmptyUsers;
    case CountResult::kNotOpened:
      return kExitUsersNotOpened;
    case CountResult::kNotWholeRecords:
      return kExitCorruptUsers;
  }
  return kExitCorruptUsers;
}

ExitCode ExitCodeFor(CorrectResult result) {
  switch (result) {
    case CorrectResult::kDone:
      return kExitDone;
    case CorrectResult::kNoMemory:
      return kExitNoRecordMemory;
    case CorrectResult::kNotOpened:
      return kExitUsersNotUpdatable;
    case CorrectResult::kFailed:
    case CorrectResult::kRecordCut:
      return kExitUpdateFailed;
    case CorrectResult::kInterrupted:
      return kExitInterrupted;
    case CorrectResult::kBackupFailed:
    case CorrectResult::kUsersIsBackup:
      return kExitBackupFailed;
    case CorrectResult::kNotRetaken:
      return kExitUsersKept;
  }
  return kExitUpdateFailed;
}

ExitCode ExitCodeFor(DryRunResult result) {
  switch (result) {
    case DryRunResult::kDone:
      return kExitDone;
    case DryRunResult::kNoMemory:
      return kExitNoRecordMemory;
    case DryRunResult::kNotOpened:
      return kExitUsersNotOpened;
    case DryRunResult::kReadFailed:
      return kExitUpdateFailed;
    case DryRunResult::kInterrupted:
      return kExitInterrupted;
    case DryRunResult::kNoOutput:
      return kExitNoOutput;
  }
  return kExitUpdateFailed;
}

ExitCode ExitCodeFor(UndoResult result) {
  switch (result) {
    case UndoResult::kDone:
      return kExitDone;
    case UndoResult::kNoMemory:
      return kExitNoRecordMemory;
    case UndoResult::kBackupUnfit:
      return kExitBackupUnfit;
    case UndoResult::kNotUpdatable:
      return kExitUsersNotUpdatable;
    case UndoResult::kNotOpened:
      return kExitUsersNotOpened;
    case UndoResult::kFailed:
    case UndoResult::kRecordCut:
      return kExitUpdateFailed;
    case UndoResult::kInterrupted:
      return kExitInterrupted;
    case UndoResult::kBackupFailed:
    case UndoResult::kUsersIsBackup:
      return kExitBackupFailed;
    case UndoResult::kNoOutput:
      return kExitNoOutput;
    case UndoResult::kNotRetaken:
      return kExitUsersKept;
  }
  return kExitUpdateFailed;
}

void Title() {
  ColorPrint out;
  out.Print("@M@%c@%c", 10, 0);
  out.Print("Morven version 1.00 for Telegard version 3.02.@M");
  out.Print("@%c@M", 14);
  out.Print("A program to correct the capitalization of addresses in@M");
  out.Print("the Telegard user database.@M@M");
}

void ShutDown(int code, const char* detail) {
  // Memory that ran out while the run showed its end (EndForWantOfMemory())
  // ends it at once, with the code it was ending with.
  if (run.ending_with != -1) host::QuickExit(run.ending_with);
  run.ending_with = code;
  if (code == kExitDone) {
    StopLogging();
    run.ending_with = -1;  // the process exit takes over (host/exit.h)
    host::Exit(0);
  }
  // An open that a lock root of dosemu2's kept out failed for that reason.
  const host::LockRootTrouble trouble = host::LastLockRootTrouble();
  const bool open_failed = code == kExitConfigNotOpened ||
                           code == kExitUsersNotOpened ||
                           code == kExitUsersNotUpdatable;
  if (open_failed && host::StopsRun(trouble.state)) code = kExitLockRoot;
  LogNoticeWarnings();
  LogFormat("Error #%d.%c%c", code, 13, 10);
  const bool log_lost = LogLost();
  StopLogging();
  // A pager of a dry run's output may have drawn over the row under the
  // cursor (the progress line) and left it in pieces.
  host::RepaintScreen();
  ColorPrint out;
  out.Print("@M");
  // What of the log and the notices went wrong, before the error that ends
  // the run: a log that lost what the run wrote, its error line included,
  // or that could not be opened, says nothing of it, so the screen does.
  if (log_lost || LogNotOpened()) ShowLogWarning();
  ShowNoticeWarnings();
  out.Print("@%c%c", 12, 7);
  // The message is a constant of ours: printed as it stands, markup and all.
  out.LineOut(ExitMessage(code, run.dry_run));
  if (code == kExitLockRoot) {
    out.Print("       %s:@M", ShownLockRoot(trouble.root).c_str());
    out.Print("       %s.@M", host::LockRootReason(trouble).c_str());
  }
  if (detail != nullptr) out.LineOut(detail);
  out.Print("       Exit code is %d@M", code);
  // The lines under it stand where it does: a warning's is two columns
  // further in, under the warning's text.
  const std::string indent =
      std::string(ExitMessage(code, run.dry_run)).starts_with("WARNING")
          ? "         "
          : "       ";
  for (const std::string& line :
       {FailedPathLine(ExitFileOf(code)), FailedOpenLine(ExitFileOf(code))}) {
    if (!line.empty()) out.LineOut((indent + line + "@M").c_str());
  }
  run.ending_with = -1;
  host::Exit(code);
}

void EndForWantOfMemory() {
  ShutDown(config == nullptr ? kExitNoConfigMemory : kExitNoRecordMemory);
}

void MorvenMain(int argc, const char* const argv[]) {
  run = {};
  ResetStages();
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
    case Command::kUndo:
      UndoMain();
    case Command::kUndoDryRun:
      UndoDryRunMain();
    case Command::kRun:
      break;
  }
  Run();
}
