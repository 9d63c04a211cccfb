// The undo: what the last run corrected in USERS.DAT put back from
// USERS.DBK, the backup that run made, wherever the board has not written
// the field since; and its dry run.
#pragma once

enum class UndoResult {
  kDone,
  kNoMemory,      // no memory for the buffers
  kBackupUnfit,   // USERS.DBK not opened for reading within the retry
                  // window (missing, unreadable, held), not a whole number
                  // of records, or longer than USERS.DAT: nothing written
  kNotUpdatable,  // USERS.DAT not opened for reading and writing (also when
                  // a signal ended the open's retry window)
  kNotOpened,     // a dry run's USERS.DAT not opened for reading, at the
                  // start or again after standard output kept it waiting
  kFailed,        // a read of USERS.DAT or USERS.DBK or a write failed: the
                  // records before the failing one are put back and logged;
                  // none from it on is written
  kInterrupted,   // a signal asked the undo to stop (host/process.h),
                  // obeyed before the next record: the records before it
                  // are put back and logged, the rest not touched
  kBackupFailed,  // USERS.DAT changed since Backup() copied it to
                  // USERS.UBK in this run, and copying it anew, as the undo
                  // now holds it, failed; or USERS.DAT as held is the very
                  // file USERS.UBK is (nothing is written)
  kNoOutput,      // a dry run's standard output did not take the lines or
                  // the summary
  kNotRetaken,    // USERS.DAT, let go for a board's open that waited, was
                  // kept by the board past the retry window: the records
                  // before the one shown are put back and logged, the rest
                  // not touched
};

// Puts back in place, in each record that both USERS.DAT and USERS.DBK
// hold (USERS.DBK's records, 1 to N), each address field whose bytes are
// exactly what the rules make of the same field in USERS.DBK and differ
// from it (NeedRestoring(), restore_rules.h): the field becomes USERS.DBK's,
// length byte and all. Nothing else of any record is touched, and only a
// record with a field put back is written. Each field put back is logged,
// "Restoring user #N: now -> before", and the progress line counts the N
// records. USERS.DBK is held for reading (deny-write) before USERS.DAT is
// taken, as Correct() takes it (HoldUsersForUpdate()), and the two lengths
// are compared under that hold. *fields is the count of fields put back
// when the undo is done; the caller shows the closing lines.
UndoResult Undo(long* fields);

// A dry run of Undo() over the `users` records counted: USERS.DAT and
// USERS.DBK opened only for reading, shared with other readers, nothing
// written anywhere; the lines Undo() would log go to standard output (or
// below the progress line, when that is the screen) as DryRun()'s do, then
// "Dry run: N users read, M fields would be put back, nothing written."
UndoResult UndoDryRun(long users, bool lines_on_screen);
