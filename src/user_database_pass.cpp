// The run's pass: USERS.DAT held and backed up, corrected a block at a time,
// let go, and the closing lines.
#include "user_database_pass.h"

#include "activity_log.h"
#include "backup.h"
#include "board_files.h"
#include "config.h"
#include "host/file.h"
#include "host/process.h"
#include "print.h"

CorrectResult HoldUsersForUpdate(DataFile& users_file, char* path,
                                 const char* backup_name) {
  if (!OpenUsers(users_file, kOpenUpdate, path)) {
    return CorrectResult::kNotOpened;
  }
  const BackupResult backup = Backup(users_file, path, backup_name);
  if (backup == BackupResult::kMade) return CorrectResult::kDone;
  users_file.Close();
  if (host::InterruptSignal() != 0) return CorrectResult::kInterrupted;
  switch (backup) {
    case BackupResult::kUsersIsBackup:
      return CorrectResult::kUsersIsBackup;
    case BackupResult::kUsersNotOpened:
      return CorrectResult::kNotRetaken;
    default:
      return CorrectResult::kBackupFailed;
  }
}

CorrectResult LetGoOfUsers(DataFile& users_file, PassResult pass,
                           long cut_user) {
  // "Done!" only once what was written is on the disk; a board need not wait
  // for that, unless our locks would refuse it once in (an emulator's reader
  // that would try again and again until the close): that one waits for the
  // close, and gets in then.
  if (host::BoardWants(users_file.handle) != host::Want::kBoard ||
      !host::BoardWouldBeRefused(users_file.handle)) {
    host::LetBoardIn(users_file.handle);
  }
  const bool flushed = pass != PassResult::kDone || users_file.Flush() == 0;
  const bool closed = users_file.Close() == 0;
  if (cut_user != 0) return CorrectResult::kRecordCut;
  if (pass == PassResult::kNotRetaken) return CorrectResult::kNotRetaken;
  if (pass == PassResult::kInterrupted && closed) {
    return CorrectResult::kInterrupted;
  }
  if (pass != PassResult::kDone || !flushed || !closed) {
    return CorrectResult::kFailed;
  }
  return CorrectResult::kDone;
}

// The directory comes from CONFIG.TG: an "@" in it is shown as itself.
void ShowClosingLines(const char* summary) {
  ColorPrint out;
  char shown[2 * kConfigPathFieldSize * 2];
  EscapeMarkup(LogPath(), shown, sizeof shown);
  LogNoticeWarnings();
  if (FlushLog()) {
    out.Print("@MChanges logged in %sMORVEN.LOG@M", shown);
  } else {
    out.Print("@M");
    ShowLogWarning();
  }
  ShowNoticeWarnings();
  if (summary != nullptr) out.LineOut(summary);
  out.Print("Done!@M");
}

CorrectResult Correct(long users, long* cut_user) {
  DataFile users_file;
  const BlockBuffer buffer;
  if (buffer.records() == nullptr) return CorrectResult::kNoMemory;

  char path[kPathBufferSize];
  if (const CorrectResult held =
          HoldUsersForUpdate(users_file, path, kUsersBackupName);
      held != CorrectResult::kDone) {
    return held;
  }
  return CorrectHeld(users_file, path, buffer, users, cut_user);
}

CorrectResult CorrectHeld(DataFile& users_file, char* path,
                          const BlockBuffer& buffer, long users,
                          long* cut_user) {
  Block block;
  block.records = buffer.records();
  long cut = 0;
  const PassResult pass =
      PassOver({users_file, path}, &block, users, /*show_progress=*/true,
               [&cut](DataFile& file, const Block& made, int n) {
                 return WriteBackAndLog(file, made, n, &cut);
               });
  const CorrectResult result = LetGoOfUsers(users_file, pass, cut);
  if (result == CorrectResult::kRecordCut && cut_user != nullptr) {
    *cut_user = cut;
  }
  if (result == CorrectResult::kDone) ShowClosingLines();
  return result;
}
