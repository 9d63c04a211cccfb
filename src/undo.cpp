// The undo: the pass with the backup's fields put back for the rules, each
// user's from its own record of the backup.
#include "undo.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "board_files.h"
#include "change_line.h"
#include "dry_run.h"
#include "host/file.h"
#include "print.h"
#include "restore_rules.h"
#include "telegard.h"
#include "user_database_pass.h"

namespace {

// Blanks the progress line that pairing the users drew for `users`: the
// put-back pass draws its own over it from user 1 on, and one stopped
// early must leave nothing of the longer line at its end.
void BlankPairingProgress(long users) {
  const std::size_t digits = std::to_string(users).size();
  std::string blank(1, '\r');
  blank.append(sizeof "Processing user  of ." - 1 + 2 * digits, ' ');
  blank.push_back('\r');
  ColorPrint().LineOut(blank.c_str());
}

// The record `slot` (from 1) of USERS.DBK read into `out`, `count` records;
// false when they could not be read whole.
bool ReadRecords(DataFile& file, long slot, int count, char* out) {
  const long at = (slot - 1) * static_cast<long>(kUserRecordSize);
  const unsigned length = count * kUserRecordSize;
  return file.Seek(at, 0) == at &&
         file.Read(out, length) == static_cast<int>(length);
}

// The records of USERS.DBK paired with those of the block the pass is
// making, read from the held USERS.DBK once for each block: the runs of
// adjacent ones (a file packed or grown moves its users together) in one
// read each.
class PartnerRecords {
 public:
  PartnerRecords(DataFile& backup_file, char* buffer,
                 const UserPairing& pairing, long backup_records)
      : backup_file_(backup_file),
        buffer_(buffer),
        pairing_(pairing),
        backup_records_(backup_records) {}

  // The record paired with record `i` of `block` into *partner, null for
  // none. False when the backup's records could not be read (failed()).
  bool Get(const Block& block, int i, const char** partner) {
    if (i == 0 || block.first_user != first_ || block.count != count_) {
      if (!Load(block)) return false;
    }
    *partner = partner_[i];
    return true;
  }
  bool failed() const { return failed_; }

 private:
  bool Load(const Block& block) {
    first_ = 0;
    int order[kUsersPerBlock];
    long slot[kUsersPerBlock];
    int n = 0;
    for (int i = 0; i < block.count; ++i) {
      partner_[i] = nullptr;
      slot[i] = pairing_.Partner(block.first_user + i);
      if (slot[i] > 0 && slot[i] <= backup_records_) order[n++] = i;
    }
    std::sort(order, order + n,
              [&slot](int x, int y) { return slot[x] < slot[y]; });
    int held = 0;  // records in the buffer
    for (int k = 0; k < n;) {
      // A run of adjacent records, the same one paired twice read once.
      int end = k + 1;
      int records = 1;
      while (end < n && slot[order[end]] - slot[order[k]] <= records &&
             slot[order[end]] - slot[order[k]] >= records - 1) {
        records = static_cast<int>(slot[order[end]] - slot[order[k]]) + 1;
        ++end;
      }
      char* at = buffer_ + held * kUserRecordSize;
      if (!ReadRecords(backup_file_, slot[order[k]], records, at)) {
        failed_ = true;
        return false;
      }
      for (int m = k; m < end; ++m) {
        partner_[order[m]] =
            at + (slot[order[m]] - slot[order[k]]) * kUserRecordSize;
      }
      held += records;
      k = end;
    }
    first_ = block.first_user;
    count_ = block.count;
    return true;
  }

  DataFile& backup_file_;
  char* buffer_;  // kBlockBytes
  const UserPairing& pairing_;
  long backup_records_;
  const char* partner_[kUsersPerBlock] = {};
  long first_ = 0;  // the first user of the block loaded, 0 for none
  int count_ = 0;
  bool failed_ = false;
};

// The undo's RecordFix: puts back the record's two address fields from the
// record of USERS.DBK paired with it, where it still names that user and
// NeedRestoring() says so, with a line for each.
bool RestoreRecord(Block* block, int i, PartnerRecords& partners) {
  const char* saved = nullptr;
  if (!partners.Get(*block, i, &saved)) return false;
  char* record = block->Record(i);
  const long user = block->first_user + i;
  char* const start = block->lines + block->LinesOf(i);
  char* end = start;
  if (saved != nullptr && SameUser(record, saved)) {
    end = PutBackField(user, record + kAddress1Offset, saved + kAddress1Offset,
                       kAddress1Capacity, block->style, start);
    block->fields += end == start ? 0 : 1;
    char* const middle = end;
    end = PutBackField(user, record + kAddress2Offset, saved + kAddress2Offset,
                       kAddress2Capacity, block->style, middle);
    block->fields += end == middle ? 0 : 1;
  }
  block->lines_end[i] = static_cast<unsigned>(end - block->lines);
  block->changed[i] = end != start;
  return true;
}

// The pairing's RecordFix: the record stays as read.
bool KeepRecord(Block* block, int i) {
  block->lines_end[i] = block->LinesOf(i);
  block->changed[i] = false;
  return true;
}

// Whether a field of `record` may be put back from `saved`, its user's.
bool MayRestore(const char* record, const char* saved) {
  return NeedRestoring(record + kAddress1Offset, saved + kAddress1Offset,
                       kAddress1Capacity) ||
         NeedRestoring(record + kAddress2Offset, saved + kAddress2Offset,
                       kAddress2Capacity);
}

UndoResult FromHold(CorrectResult held) {
  switch (held) {
    case CorrectResult::kInterrupted:
      return UndoResult::kInterrupted;
    case CorrectResult::kBackupFailed:
      return UndoResult::kBackupFailed;
    case CorrectResult::kUsersIsBackup:
      return UndoResult::kUsersIsBackup;
    case CorrectResult::kNotRetaken:
      return UndoResult::kNotRetaken;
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

const char* UnfitBackupText(UnfitBackup why) {
  switch (why) {
    case UnfitBackup::kMissing:
      return "USERS.DBK is missing.";
    case UnfitBackup::kHeld:
      return "USERS.DBK is held by another program.";
    case UnfitBackup::kNotWhole:
      return "USERS.DBK is not a whole number of records.";
    case UnfitBackup::kEmpty:
      return "USERS.DBK holds no user.";
    case UnfitBackup::kIsUsers:
      return "USERS.DBK is USERS.DAT under a second name.";
    case UnfitBackup::kIsUndoBackup:
      return "USERS.DBK is USERS.UBK under a second name.";
    case UnfitBackup::kReadFailed:
      return "A read of USERS.DBK failed.";
  }
  return "USERS.DBK cannot be read.";
}

// USERS.DBK of the data directory opened for reading, others kept from
// writing it, within the retry window, and its records counted. Unfit when
// it could not be, or when it is USERS.DAT itself under a second name (a
// link: that holds nothing to put back, and its open would keep the undo's
// own out of USERS.DAT), or USERS.UBK (which the undo's backup replaces by
// the very file it undoes).
UndoResult UndoSource::OpenBackup() {
  char path[kPathBufferSize];
  if (!DataFilePath(path, kUsersBackupName)) {
    unfit_ = UnfitBackup::kMissing;
    return UndoResult::kBackupUnfit;
  }
  if (backup_file_.OpenFile(path, kOpenReadShared) == -1) {
    // Told apart as the wait's notice tells them (datafile.h).
    const int error = host::LastError();
    unfit_ = error == ENOENT || error == ENOTDIR ? UnfitBackup::kMissing
                                                 : UnfitBackup::kHeld;
    return UndoResult::kBackupUnfit;
  }
  const struct {
    const char* name;
    UnfitBackup why;
  } others[] = {{kUsersFileName, UnfitBackup::kIsUsers},
                {kUndoBackupName, UnfitBackup::kIsUndoBackup}};
  for (const auto& other : others) {
    char other_path[kPathBufferSize];
    if (DataFilePath(other_path, other.name) &&
        host::IsOpenFile(other_path, backup_file_.handle)) {
      Close();
      unfit_ = other.why;
      return UndoResult::kBackupUnfit;
    }
  }
  const long length = backup_file_.Filelength();
  if (length < 0 || length % static_cast<long>(kUserRecordSize) != 0) {
    unfit_ = UnfitBackup::kNotWhole;
  } else if (length == 0) {
    unfit_ = UnfitBackup::kEmpty;
  } else {
    backup_records_ = length / static_cast<long>(kUserRecordSize);
    return UndoResult::kDone;
  }
  Close();
  return UndoResult::kBackupUnfit;
}

// The users of USERS.DAT, opened for reading and shared with other
// readers (with every reader and writer for a dry run, as DryRunWith()
// reads it), paired with those of USERS.DBK: USERS.DAT read a block at a
// time as a pass reads it, with USERS.DBK's same slots beside it, then the
// slots that only USERS.DBK still has.
UndoResult UndoSource::Pair(bool dry_run) {
  const BlockBuffer buffer;
  const BlockBuffer saved_buffer;
  const BlockBuffer second_reading;
  if (buffer.records() == nullptr || saved_buffer.records() == nullptr ||
      second_reading.records() == nullptr) {
    return UndoResult::kNoMemory;
  }
  const int access = dry_run ? kOpenReadDenyNone : kOpenReadShared;
  DataFile users_file;
  char path[kPathBufferSize];
  if (!OpenUsers(users_file, access, path)) {
    return UndoResult::kNotOpened;
  }
  const long length = users_file.Filelength();
  const long users =
      length < 0 ? 0 : length / static_cast<long>(kUserRecordSize);
  paired_users_ = users;
  if (!pairing_.Start(users, backup_records_)) {
    users_file.Close();
    return UndoResult::kNoMemory;
  }
  char* const saved = saved_buffer.records();
  bool backup_failed = false;
  const auto add = [&](DataFile&, const Block& block, int n) {
    const int in_backup = static_cast<int>(
        std::clamp<long>(backup_records_ - block.first_user + 1, 0, n));
    if (in_backup > 0 &&
        !ReadRecords(backup_file_, block.first_user, in_backup, saved)) {
      backup_failed = true;
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      const char* record = block.Record(i);
      const char* backup =
          i < in_backup ? saved + i * kUserRecordSize : nullptr;
      pairing_.Add(block.first_user + i, record, backup);
      if (backup != nullptr && SameUser(record, backup) &&
          MayRestore(record, backup)) {
        may_put_back_ = true;
      }
    }
    return n;
  };
  Block block;
  block.records = buffer.records();
  if (dry_run) block.second_reading = second_reading.records();
  block.fix = &KeepRecord;
  const PassResult pass = PassOver({users_file, path}, &block, users,
                                   /*show_progress=*/true, add);
  bool users_failed = pass != PassResult::kDone;
  // The board is not kept out while the rest of USERS.DBK is read and the
  // keys are sorted: USERS.DAT is opened again only should a name of it
  // have to be read again, or the users followed looked at.
  users_file.Close();
  bool reopen_failed = false;
  const auto reopen = [&] {
    if (users_file.handle == -1 && !reopen_failed) {
      reopen_failed = !ReopenUsers(users_file, access, path);
    }
    return !reopen_failed;
  };
  // The users that stand past USERS.DAT's end, in a file packed since.
  for (long first = users + 1; !users_failed && first <= backup_records_;
       first += kUsersPerBlock) {
    const int count = static_cast<int>(
        std::min<long>(kUsersPerBlock, backup_records_ - first + 1));
    if (!ReadRecords(backup_file_, first, count, saved)) {
      backup_failed = true;
      break;
    }
    for (int i = 0; i < count; ++i) {
      pairing_.Add(first + i, nullptr, saved + i * kUserRecordSize);
    }
  }
  const auto read_name = [&](PairedFile file, long slot, char* name) {
    if (file == PairedFile::kUsers && !reopen()) return false;
    DataFile& from = file == PairedFile::kUsers ? users_file : backup_file_;
    const long at = (slot - 1) * static_cast<long>(kUserRecordSize);
    const unsigned size = kNameCapacity + 1;
    const bool read = from.Seek(at, 0) == at &&
                      from.Read(name, size) == static_cast<int>(size);
    if (!read && file == PairedFile::kBackup) backup_failed = true;
    return read;
  };
  if (!users_failed && !backup_failed && !pairing_.Finish(read_name)) {
    users_failed = !backup_failed;
  }
  // Whether a user followed to a new place has a field to put back, when no
  // user in place has: the pass made as PutBack() makes it, in memory only,
  // up to the first record with a field to put back.
  if (!users_failed && !backup_failed && !may_put_back_ &&
      pairing_.followed() > 0 && reopen() && users_file.Seek(0, 0) == 0) {
    PartnerRecords partners(backup_file_, saved, pairing_, backup_records_);
    const auto fix = [&partners](Block* made, int i) {
      return RestoreRecord(made, i, partners);
    };
    block.fix = fix;
    const auto found = [this](DataFile&, const Block& made, int n) {
      may_put_back_ = made.fields > 0;
      return may_put_back_ ? 0 : n;  // 0 ends the pass: one is enough
    };
    const PassResult probe = PassOver({users_file, path}, &block, users,
                                      /*show_progress=*/false, found);
    backup_failed = partners.failed();
    users_failed =
        !may_put_back_ && !backup_failed && probe != PassResult::kDone;
  }
  users_file.Close();
  if (backup_failed) {
    unfit_ = UnfitBackup::kReadFailed;
    return UndoResult::kBackupUnfit;
  }
  if (reopen_failed) return UndoResult::kNotOpened;
  if (pass == PassResult::kInterrupted) return UndoResult::kInterrupted;
  if (pass == PassResult::kNotRetaken) return UndoResult::kNotOpened;
  if (users_failed) return UndoResult::kFailed;
  return UndoResult::kDone;
}

UndoResult UndoSource::Prepare(bool dry_run) {
  may_put_back_ = false;
  cut_user_ = 0;
  if (const UndoResult opened = OpenBackup(); opened != UndoResult::kDone) {
    return opened;
  }
  return Pair(dry_run);
}

UndoResult UndoSource::PutBack(long* fields) {
  *fields = 0;
  const BlockBuffer buffer;
  const BlockBuffer saved_buffer;
  if (buffer.records() == nullptr || saved_buffer.records() == nullptr) {
    return UndoResult::kNoMemory;
  }
  DataFile users_file;
  char path[kPathBufferSize];
  if (const CorrectResult held =
          HoldUsersForUpdate(users_file, path, kUndoBackupName);
      held != CorrectResult::kDone) {
    return FromHold(held);
  }
  const long length = users_file.Filelength();
  const long records =
      length < 0 ? 0 : length / static_cast<long>(kUserRecordSize);

  PartnerRecords partners(backup_file_, saved_buffer.records(), pairing_,
                          backup_records_);
  const auto fix = [&partners](Block* block, int i) {
    return RestoreRecord(block, i, partners);
  };
  Block block;
  block.records = buffer.records();
  block.fix = fix;
  long cut_user = 0;  // named in the log by WriteBackAndLog()
  BlankPairingProgress(paired_users_);
  const PassResult pass = PassOver(
      {users_file, path}, &block, records, /*show_progress=*/true,
      [&cut_user](DataFile& file, const Block& made, int n) {
        return WriteBackAndLog(file, made, n, &cut_user, kUndoBackupName);
      });
  const CorrectResult let_go = LetGoOfUsers(users_file, pass, cut_user);
  if (let_go == CorrectResult::kRecordCut) {
    cut_user_ = cut_user;
    return UndoResult::kRecordCut;
  }
  if (let_go == CorrectResult::kInterrupted) return UndoResult::kInterrupted;
  if (let_go == CorrectResult::kNotRetaken) return UndoResult::kNotRetaken;
  if (partners.failed()) {
    unfit_ = UnfitBackup::kReadFailed;
    return UndoResult::kBackupUnfit;
  }
  if (let_go != CorrectResult::kDone) return UndoResult::kFailed;
  *fields = block.fields;
  return UndoResult::kDone;
}

UndoResult UndoSource::DryRun(long users, bool lines_on_screen) {
  const BlockBuffer saved_buffer;
  if (saved_buffer.records() == nullptr) return UndoResult::kNoMemory;
  PartnerRecords partners(backup_file_, saved_buffer.records(), pairing_,
                          backup_records_);
  const auto fix = [&partners](Block* block, int i) {
    return RestoreRecord(block, i, partners);
  };
  BlankPairingProgress(paired_users_);
  const DryRunResult result =
      DryRunWith(users, lines_on_screen, fix, "would be put back");
  if (result == DryRunResult::kReadFailed && partners.failed()) {
    unfit_ = UnfitBackup::kReadFailed;
    return UndoResult::kBackupUnfit;
  }
  return FromDryRun(result);
}

UndoResult Undo(long* fields) {
  *fields = 0;
  UndoSource source;
  const UndoResult prepared = source.Prepare();
  if (prepared != UndoResult::kDone) return prepared;
  return source.PutBack(fields);
}

UndoResult UndoDryRun(long users, bool lines_on_screen) {
  UndoSource source;
  const UndoResult prepared = source.Prepare(/*dry_run=*/true);
  if (prepared != UndoResult::kDone) return prepared;
  return source.DryRun(users, lines_on_screen);
}
