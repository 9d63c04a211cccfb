// The backup: one moment's USERS.DAT, made whole or not at all.
#include "backup.h"

#include "board_files.h"
#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "screen/console.h"
#include "telegard.h"

namespace {

// What the stage keeps for the run.
struct BackupRun {
  // The name the last backup was made under.
  const char* name = kUsersBackupName;
};
BackupRun run;

// How many copies a backup makes at most while the board keeps writing
// before the copy is on the disk.
constexpr int kCopiesAtMost = 3;

// One copy of the held file, from its start. A board that may have written
// meanwhile (a lease the kernel may have ended, or a file that changed
// while the board was let in) sets *board_wrote, and the copy goes.
class Copy {
 public:
  Copy(DataFile& file, const char* path, bool let_readers_in)
      : file_(file), path_(path), let_readers_in_(let_readers_in) {}

  BackupResult Make(const char* backup_path, bool* board_wrote) {
    *board_wrote = false;
    if (file_.Seek(0, 0) != 0 ||
        host::GetFileVersion(file_.handle, &version_) != 0 ||
        copy_.Create(backup_path, file_.handle) != 0) {
      return BackupResult::kFailed;
    }
    long long copied = 0;
    for (;;) {
      if (host::InterruptSignal() != 0) return BackupResult::kFailed;
      const long step = copy_.CopyStep(file_.handle);
      if (step < 0) return BackupResult::kFailed;
      if (step == 0) break;
      copied += step;
      if (const BackupResult between = Between(copied, board_wrote);
          between != BackupResult::kMade) {
        return between;
      }
    }
    if (copied == 0 || copied % kUserRecordSize != 0) {
      return BackupResult::kUsersNotWhole;  // the copy goes with `copy_`
    }
    if (copy_.Flush() != 0) return BackupResult::kFailed;
    // A lease the kernel may have ended on a file nobody wrote meanwhile
    // still leaves the copy its moment's file.
    if (host::BoardWants(file_.handle) == host::Want::kStale && !Unwritten()) {
      return BoardMayHaveWritten(board_wrote);
    }
    if (copy_.Keep() != 0) return BackupResult::kFailed;
    return file_.Seek(0, 0) == 0 ? BackupResult::kMade : BackupResult::kFailed;
  }

 private:
  // Between two steps, `copied` bytes in: readers that wait are let in
  // while no writer waits with them and our locks would not refuse them
  // once in (a board that retries at once), and a lease the kernel may have
  // ended is taken again; the copy goes on when nobody wrote the file
  // meanwhile. kMade to go on.
  BackupResult Between(long long copied, bool* board_wrote) {
    const host::Want want = host::BoardWants(file_.handle);
    const bool readers_wait = want == host::Want::kBoard && let_readers_in_ &&
                              !host::WriterWants(file_.handle) &&
                              !host::BoardWouldBeRefused(file_.handle);
    if (want != host::Want::kStale && !readers_wait) {
      return BackupResult::kMade;
    }
    if (!file_.LetBoardIn(path_, static_cast<long>(copied))) {
      return BackupResult::kUsersNotOpened;
    }
    if (Unwritten()) return BackupResult::kMade;
    *board_wrote = true;
    return BackupResult::kFailed;
  }

  // Whether the file is as it was when the copy began.
  bool Unwritten() {
    host::FileVersion now;
    return host::GetFileVersion(file_.handle, &now) == 0 && now == version_;
  }

  // The board may have got in: the file is let go for it, held again, and
  // the copy dropped.
  BackupResult BoardMayHaveWritten(bool* board_wrote) {
    *board_wrote = true;
    return file_.LetBoardIn(path_, 0) ? BackupResult::kFailed
                                      : BackupResult::kUsersNotOpened;
  }

  DataFile& file_;
  const char* path_;
  bool let_readers_in_;
  host::FileVersion version_;
  host::TempFile copy_;
};

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell, a stretch at a time, so that a run may stop
// between two stretches and leave the old USERS.DBK.
// The copy is written beside the backup, flushed to the disk and renamed
// over it only when whole, after the leftovers of a run killed during its
// backup are removed. So a run that never holds USERS.DAT to write keeps the
// old backup, and no board writes between the copy and the pass's first
// record. kFailed when no whole copy could be made or put in place (no space,
// a data directory that cannot be written, a backup that cannot be
// replaced); kUsersNotWhole when what was copied is no whole, non-empty
// number of records, so that a damaged USERS.DAT never takes the place of
// the last good backup; kUsersIsBackup when USERS.DAT and the backup name one
// file (compared by device and file number), before anything is written;
// kUsersNotOpened when the board let in kept the file past the retry window.
//
// On Linux the pass holds the file's write lease. Between two steps of the
// copy a board that wants the file is let in, as between two blocks of the
// pass, while only readers wait: a board's writer waits until the copy is
// whole and on the disk, and readers that come meanwhile with it. A lease
// the kernel may have ended (host::Want::kStale: Morven stopped past the
// lease-break time) is taken again once the board is done. A board that
// wrote the file all the same (a writer that came in with the readers, or
// while the lease may have been gone) drops the copy, which is made again
// from the start, this time letting no one in; kCopiesAtMost copies at most
// (kFailed after the last).
BackupResult Backup(DataFile& users_file, const char* path, const char* name) {
  run.name = name;
  char backup_path[kPathBufferSize];
  if (!DataFilePath(backup_path, name)) return BackupResult::kFailed;
  if (host::IsOpenFile(backup_path, users_file.handle)) {
    return BackupResult::kUsersIsBackup;
  }
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  for (int copies = 1;; ++copies) {
    bool board_wrote = false;
    Copy copy(users_file, path, /*let_readers_in=*/copies == 1);
    const BackupResult result = copy.Make(backup_path, &board_wrote);
    if (!board_wrote || result == BackupResult::kUsersNotOpened ||
        copies == kCopiesAtMost) {
      return result;
    }
  }
}

const char* BackupName() { return run.name; }

void ResetBackup() { run = {}; }
