// The undo: what the last run corrected in USERS.DAT put back from
// USERS.DBK, the backup that run made, user by user, wherever the board has
// not written the field since; and its dry run.
#pragma once

#include "datafile.h"
#include "user_pairing.h"

enum class UndoResult {
  kDone,
  kNoMemory,       // no memory for the buffers or the pairing
  kBackupUnfit,    // USERS.DBK cannot be undone from (UndoSource::unfit()
                   // says why); nothing written, but after a read of it that
                   // failed in the pass (UnfitBackup::kReadFailed)
  kNotUpdatable,   // USERS.DAT not opened for reading and writing (also when
                   // a signal ended the open's retry window)
  kNotOpened,      // USERS.DAT not opened for reading to pair its users (a
                   // dry run's: at the start or again after standard output
                   // kept it waiting)
  kFailed,         // a read of USERS.DAT or a write failed: the records
                   // before the failing one are put back and logged; none
                   // from it on is written
  kInterrupted,    // a signal asked the undo to stop (host/process.h),
                   // obeyed before the next record: the records before it
                   // are put back and logged, the rest not touched
  kBackupFailed,   // USERS.DAT, held, could not be copied whole to
                   // USERS.UBK (Backup()): nothing is written
  kUsersIsBackup,  // USERS.DAT as held is the very file USERS.UBK is
                   // (nothing is written)
  kNoOutput,       // a dry run's standard output did not take the lines or
                   // the summary
  kNotRetaken,     // USERS.DAT, let go for a board's open that waited, was
                   // kept by the board past the retry window: the records
                   // before the one shown are put back and logged, the rest
                   // not touched
  kRecordCut,      // as kFailed, and a write cut one record in two and its
                   // bytes could not be put back (UndoSource::cut_user())
};

// Why USERS.DBK cannot be undone from (kBackupUnfit).
enum class UnfitBackup {
  kMissing,       // not there to open
  kHeld,          // there, and another program kept it for the whole retry
                  // window
  kNotWhole,      // its length is not a whole number of records (or could
                  // not be measured)
  kEmpty,         // it holds no record
  kIsUsers,       // it is USERS.DAT under a second name (a link)
  kIsUndoBackup,  // it is USERS.UBK under a second name, which the undo's
                  // own backup would replace
  kReadFailed,    // a read of it failed
};

// The line that says why, as plain text ("USERS.DBK is held by another
// program.").
const char* UnfitBackupText(UnfitBackup why);

// USERS.DBK as an undo reads it, and its users paired with USERS.DAT's
// (user_pairing.h): a user is followed to wherever the board has moved it
// since the run, and nothing is put back into a record whose user is not
// paired. USERS.DBK is held for reading, others kept from writing it, from
// Prepare() until the object is closed or destroyed.
class UndoSource {
 public:
  UndoSource() = default;
  ~UndoSource() { Close(); }
  UndoSource(const UndoSource&) = delete;
  UndoSource& operator=(const UndoSource&) = delete;

  // Opens USERS.DBK (within the retry window) and checks it: not USERS.DAT
  // or USERS.UBK under a second name, a whole number of records, at least
  // one (else kBackupUnfit, before anything is written anywhere, so that the
  // last undo's USERS.UBK stays). Then pairs the users, with USERS.DAT
  // opened for reading only, shared with other readers, let go between two
  // blocks for a board's open that waits, and closed again; for a
  // `dry_run`, shared with every reader and writer and each record read
  // until two readings agree, as DryRun() reads it. The progress line counts
  // USERS.DAT's records.
  UndoResult Prepare(bool dry_run = false);

  // Whether, as Prepare() read the files, some field of a paired user is
  // to be put back (NeedRestoring()). When not, an undo need neither back
  // up USERS.DAT nor hold it.
  bool MayPutBack() const { return may_put_back_; }
  long followed() const { return pairing_.followed(); }
  long unpaired() const { return pairing_.unpaired(); }
  UnfitBackup unfit() const { return unfit_; }
  // The user whose record a write left cut in two (kRecordCut).
  long cut_user() const { return cut_user_; }

  // After Prepare(): puts back in place, in each record of USERS.DAT paired
  // with one of USERS.DBK, each address field whose bytes are exactly what
  // the rules make of the paired record's same field and differ from it
  // (NeedRestoring(), restore_rules.h): the field becomes USERS.DBK's,
  // length byte and all. Nothing else of any record is touched, only a
  // record with a field put back is written, and a record is put back only
  // while it still names the user it was paired for. Each field put back is
  // logged, "Restoring user #N: now -> before", N the record's place in
  // USERS.DAT now, and the progress line counts USERS.DAT's records.
  // USERS.DAT is taken as Correct() takes it (HoldUsersForUpdate()). A write
  // cut inside a record whose bytes cannot be put back is logged as to be
  // restored from USERS.UBK. *fields is the count of fields put back when
  // the undo is done; the caller shows the closing lines.
  UndoResult PutBack(long* fields);

  // After Prepare(): a dry run of PutBack() over the `users` records
  // counted (after Prepare(true)): USERS.DAT opened only for reading,
  // shared with every reader and writer, nothing written anywhere; the
  // lines PutBack() would log go to standard output (or below the progress
  // line, when that is the screen) as DryRun()'s do, then "Dry run: N users
  // read, M fields would be put back, nothing written."
  UndoResult DryRun(long users, bool lines_on_screen);

  void Close() { backup_file_.Close(); }

 private:
  UndoResult OpenBackup();
  UndoResult Pair(bool dry_run);

  DataFile backup_file_;
  long backup_records_ = 0;
  long paired_users_ = 0;  // the users of USERS.DAT that Pair() read
  UserPairing pairing_;
  bool may_put_back_ = false;
  UnfitBackup unfit_ = UnfitBackup::kMissing;
  long cut_user_ = 0;
};

// Prepare() and PutBack() of one UndoSource (no backup of USERS.DAT made).
UndoResult Undo(long* fields);

// Prepare() and DryRun() of one UndoSource.
UndoResult UndoDryRun(long users, bool lines_on_screen);
