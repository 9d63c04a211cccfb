// The undo: the pass with the backup's fields put back for the rules.
#include "undo.h"

#include "change_line.h"
#include "data_files.h"
#include "dry_run.h"
#include "host/file.h"
#include "telegard.h"
#include "user_database_pass.h"

namespace {

// USERS.DBK of the data directory opened for reading, others kept from
// writing it, within the retry window. False when it could not be, or when
// it is USERS.DAT itself under a second name (a link): that holds nothing to
// put back, and its open would keep the undo's own out of USERS.DAT.
bool OpenBackup(DataFile& backup_file) {
  char path[kPathBufferSize];
  if (!DataFilePath(path, kUsersBackupName) ||
      backup_file.OpenFile(path, kOpenReadShared) == -1) {
    return false;
  }
  char users_path[kPathBufferSize];
  if (DataFilePath(users_path, kUsersFileName) &&
      host::IsOpenFile(users_path, backup_file.handle)) {
    backup_file.Close();
    return false;
  }
  return true;
}

// The records that USERS.DAT, of `users_length` bytes, and USERS.DBK, of
// `backup_length`, both hold: USERS.DBK's, or -1 when it cannot be a backup
// of USERS.DAT's first records (a length not measured, not a whole number
// of records, or beyond USERS.DAT's: the board only ever adds records).
long RecordsInBoth(long users_length, long backup_length) {
  if (users_length < 0 || backup_length < 0 ||
      backup_length % static_cast<long>(kUserRecordSize) != 0 ||
      backup_length > users_length) {
    return -1;
  }
  return backup_length / static_cast<long>(kUserRecordSize);
}

// The backup's records of the block the pass is making, read from the
// held USERS.DBK once for each block.
class BackupRecords {
 public:
  BackupRecords(DataFile& backup_file, char* buffer)
      : backup_file_(backup_file), buffer_(buffer) {}

  // The backup's record `i` of `block`; null when the backup's records of
  // the block could not be read whole.
  const char* Record(const Block& block, int i) {
    if (block.first_user != first_ || block.count != count_) {
      first_ = 0;
      const long at = block.Start(0);
      const unsigned length = block.count * kUserRecordSize;
      if (backup_file_.Seek(at, 0) != at ||
          backup_file_.Read(buffer_, length) != static_cast<int>(length)) {
        return nullptr;
      }
      first_ = block.first_user;
      count_ = block.count;
    }
    return buffer_ + i * kUserRecordSize;
  }

 private:
  DataFile& backup_file_;
  char* buffer_;    // kBlockBytes
  long first_ = 0;  // the first user held, 0 for none
  int count_ = 0;
};

// The undo's RecordFix: puts back the record's two address fields from the
// backup where NeedRestoring() says so, with a line for each.
bool RestoreRecord(Block* block, int i, BackupRecords& backup) {
  const char* saved = backup.Record(*block, i);
  if (saved == nullptr) return false;
  char* record = block->Record(i);
  const long user = block->first_user + i;
  char* const start = block->lines + block->LinesOf(i);
  char* end =
      PutBackField(user, record + kAddress1Offset, saved + kAddress1Offset,
                   kAddress1Capacity, block->style, start);
  block->fields += end == start ? 0 : 1;
  char* const middle = end;
  end = PutBackField(user, record + kAddress2Offset, saved + kAddress2Offset,
                     kAddress2Capacity, block->style, middle);
  block->fields += end == middle ? 0 : 1;
  block->lines_end[i] = static_cast<unsigned>(end - block->lines);
  block->changed[i] = end != start;
  return true;
}

UndoResult FromHold(CorrectResult held) {
  switch (held) {
    case CorrectResult::kInterrupted:
      return UndoResult::kInterrupted;
    case CorrectResult::kBackupFailed:
    case CorrectResult::kUsersIsBackup:
      return UndoResult::kBackupFailed;
    default:
      return UndoResult::kNotUpdatable;
  }
}

UndoResult FromDryRun(DryRunResult result) {
  switch (result) {
    case DryRunResult::kDone:
      return UndoResult::kDone;
    case DryRunResult::kNoMemory:
      return UndoResult::kNoMemory;
    case DryRunResult::kNotOpened:
      return UndoResult::kNotOpened;
    case DryRunResult::kReadFailed:
      return UndoResult::kFailed;
    case DryRunResult::kInterrupted:
      return UndoResult::kInterrupted;
    case DryRunResult::kNoOutput:
      return UndoResult::kNoOutput;
  }
  return UndoResult::kFailed;
}

}  // namespace

UndoResult Undo(long* fields) {
  *fields = 0;
  const BlockBuffer buffer;
  const BlockBuffer saved_buffer;
  if (buffer.records() == nullptr || saved_buffer.records() == nullptr) {
    return UndoResult::kNoMemory;
  }
  // USERS.DBK first: a missing one costs its retry window before the board
  // is kept from USERS.DAT.
  DataFile backup_file;
  if (!OpenBackup(backup_file)) return UndoResult::kBackupUnfit;
  DataFile users_file;
  char path[kPathBufferSize];
  if (const CorrectResult held = HoldUsersForUpdate(users_file, path);
      held != CorrectResult::kDone) {
    backup_file.Close();
    return FromHold(held);
  }
  const long records =
      RecordsInBoth(users_file.Filelength(), backup_file.Filelength());
  if (records < 0) {
    users_file.Close();
    backup_file.Close();
    return UndoResult::kBackupUnfit;
  }

  BackupRecords backup(backup_file, saved_buffer.records());
  const auto fix = [&backup](Block* block, int i) {
    return RestoreRecord(block, i, backup);
  };
  Block block;
  block.records = buffer.records();
  block.fix = fix;
  long cut_user = 0;  // named in the log by WriteBackAndLog()
  const PassResult pass =
      PassOver({users_file, path}, &block, records, /*show_progress=*/true,
               [&cut_user](DataFile& file, const Block& made, int n) {
                 return WriteBackAndLog(file, made, n, &cut_user);
               });
  const CorrectResult let_go = LetGoOfUsers(users_file, pass, cut_user);
  backup_file.Close();
  if (let_go == CorrectResult::kInterrupted) return UndoResult::kInterrupted;
  if (let_go == CorrectResult::kNotRetaken) return UndoResult::kNotRetaken;
  if (let_go != CorrectResult::kDone) return UndoResult::kFailed;
  *fields = block.fields;
  return UndoResult::kDone;
}

UndoResult UndoDryRun(long users, bool lines_on_screen) {
  const BlockBuffer saved_buffer;
  if (saved_buffer.records() == nullptr) return UndoResult::kNoMemory;
  DataFile backup_file;
  if (!OpenBackup(backup_file)) return UndoResult::kBackupUnfit;
  const long records = RecordsInBoth(users * static_cast<long>(kUserRecordSize),
                                     backup_file.Filelength());
  if (records < 0) {
    backup_file.Close();
    return UndoResult::kBackupUnfit;
  }
  BackupRecords backup(backup_file, saved_buffer.records());
  const auto fix = [&backup](Block* block, int i) {
    return RestoreRecord(block, i, backup);
  };
  const DryRunResult result =
      DryRunWith(records, lines_on_screen, fix, "would be put back");
  backup_file.Close();
  return FromDryRun(result);
}
