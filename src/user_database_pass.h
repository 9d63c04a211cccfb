// The pass over the user database, USERS.DAT in the data directory: the
// backup beside it, the count of its records, and the correction of every
// record's two address fields in place.
#pragma once

// Results of Backup().
enum BackupResult : int {
  kBackupMade = 0,
  kBackupUsersNotOpened = 1,  // USERS.DAT not opened for reading
  kBackupFailed = 2,          // opened, but no whole copy could be made
};

// Copies USERS.DAT, held so that nobody writes it meanwhile, to USERS.DBK:
// the copy is written beside USERS.DBK, flushed to the disk and renamed
// over it only when whole, after the leftovers of a run killed during its
// backup are removed. kBackupMade when USERS.DBK is now a whole, flushed
// copy; kBackupUsersNotOpened when USERS.DAT cannot be opened within the
// retry window (nothing is written); kBackupFailed when it was opened but no
// whole copy could be made or put in place (no space, a data directory that
// cannot be written, a USERS.DBK that cannot be replaced). On either
// failure the old USERS.DBK is as it was and no temporary is left. A signal
// that asks the run to stop (host/process.h) during the copy or its flush
// is a failure too. The pass compares what was copied with the file it then
// holds (see Correct()).
int Backup();

// The number of user records: n >= 1; 0 when USERS.DAT is empty; -1 when it
// cannot be opened for reading within the retry window; -2 when its length
// is not a whole number of records (or cannot be measured).
long NumberOfUsers();

// Corrects records 1 to `users` in place, logging each corrected field and
// showing the progress. The records are read in blocks, and only those whose
// bytes the correction changed are written back. A completed pass closes
// with where the changes are logged, or with a warning when the log lost
// them or was never opened (LogIntact()). Returns 0 done; 1 no memory for
// the buffer; 2 USERS.DAT not opened for reading and writing; 3 a read or
// write failed, or fewer than `users` records could be read (the records
// before the failing one are corrected and logged; none from it on is
// written); 4 a signal asked the run to stop (host/process.h), obeyed before
// the next record (the records before it are corrected and logged, the rest
// not touched); 5 USERS.DAT changed since Backup() copied it in this run and
// copying it anew, as the pass now holds it, failed (nothing is written). A
// signal during the open's retry window ends it at once (2).
int Correct(long users);

// A dry run of the pass: records 1 to `users` read as Correct() reads them,
// USERS.DAT opened only for reading, shared with other readers (deny-write),
// and nothing written anywhere. Each change line Correct() would log goes,
// in the log's bytes but ended by LF, to standard output as the blocks are
// read; or, with `lines_on_screen` (standard output is the screen), onto
// the screen below the progress line once the pass has drawn it, from a
// second reading of the file, still held (a byte the screen would take as a
// control shown as "?"). Then the summary: "Dry run: N users read, M fields
// would change, nothing written.", on standard output and the screen.
// Returns 0 done; 1 no memory for the buffer; 2 USERS.DAT not opened for
// reading (at the start, or again after standard output kept the dry run
// waiting: while it waits for a reader that does not keep up, USERS.DAT is
// let go, so the board may write it meanwhile); 3 a read failed, or fewer
// than `users` records could be read; 4 a signal asked the run to stop
// (host/process.h); 5 standard output did not take the lines or the
// summary (the pass stops at that block).
int DryRun(long users, bool lines_on_screen);
