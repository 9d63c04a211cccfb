// The run's pass over the user database, USERS.DAT in the data directory:
// the file held and backed up, every record's two address fields corrected
// a block at a time (block_pass.h), the changed ones written back in place
// and logged, the file let go.
#pragma once

#include "block_pass.h"
#include "datafile.h"

enum class CorrectResult {
  kDone,
  kNoMemory,       // no memory for the buffer
  kNotOpened,      // USERS.DAT not opened for reading and writing (also when
                   // a signal ended the open's retry window)
  kFailed,         // a read or write failed, or fewer than `users` records
                   // could be read: the records before the failing one are
                   // corrected and logged; none from it on is written
  kInterrupted,    // a signal asked the run to stop (host/process.h),
                   // obeyed before the next record: the records before it
                   // are corrected and logged, the rest not touched
  kBackupFailed,   // USERS.DAT, held, could not be backed up (Backup()):
                   // nothing is written
  kUsersIsBackup,  // USERS.DAT is the very file USERS.DBK is (nothing is
                   // written)
  kRecordCut,      // as kFailed, and a write cut one record in two and its
                   // bytes could not be put back: that user's record may be
                   // partly written
  kNotRetaken,     // USERS.DAT, let go for a board's open that waited, was
                   // kept by the board past the retry window: the records
                   // before the one shown are corrected and logged, the
                   // rest not touched
};

// USERS.DAT held for a pass that writes: opened for reading and writing and
// shut to every other program (within the retry window), then copied, as
// held, to the backup `backup_name` (Backup()). kDone with the file held,
// its path in `path` (80 bytes); kNotOpened, kInterrupted, kUsersIsBackup,
// kNotRetaken (the board, let in during the copy, kept the file) or
// kBackupFailed (no whole backup made; also for a file of no whole record)
// with the file closed and the old backup as it was.
CorrectResult HoldUsersForUpdate(DataFile& users_file, char* path,
                                 const char* backup_name);

// USERS.DAT let go after a pass that writes: after a completed pass what
// was written is flushed to the disk first, and the file is closed. kDone
// when the pass was done and both succeeded; kInterrupted for a pass a
// signal stopped (kFailed should the close fail); kFailed otherwise (a
// flush or close that fails may be the first word of a failed write), or
// kRecordCut when `cut_user` names a record a write left cut in two.
CorrectResult LetGoOfUsers(DataFile& users_file, PassResult pass,
                           long cut_user);

// The closing lines of a completed pass that writes: the log flushed to the
// disk (FlushLog()), then where its changes are logged, or a warning that
// the log lost them or was never opened; then `summary` (colour markup,
// ending in "@M") when given; then "Done!".
void ShowClosingLines(const char* summary = nullptr);

// Corrects records 1 to `users` in place, logging each corrected field and
// showing the progress. The records are read in blocks, and only those whose
// bytes the correction changed are written back. Before the first record
// USERS.DAT is held and backed up to USERS.DBK; after the last, USERS.DAT is
// flushed (LetGoOfUsers()). A completed pass closes with ShowClosingLines(). On
// kRecordCut, the user whose record may be partly written goes into
// *cut_user (when given).
CorrectResult Correct(long users, long* cut_user = nullptr);

// The pass of Correct() once USERS.DAT is held (`users_file`, opened from
// `path`) and backed up, in `buffer`'s block; it lets go of the file.
CorrectResult CorrectHeld(DataFile& users_file, char* path,
                          const BlockBuffer& buffer, long users,
                          long* cut_user = nullptr);
