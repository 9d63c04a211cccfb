// USERS.DBK, the backup beside USERS.DAT: one moment's USERS.DAT, made whole
// or not at all. An undo makes its own, USERS.UBK, the same way.
#pragma once

#include "datafile.h"
#include "telegard.h"

enum class BackupResult {
  kMade,            // the backup is now a whole, flushed copy
  kUsersNotOpened,  // USERS.DAT not opened for reading (nothing written)
  kFailed,          // opened, but no whole copy could be made
  kUsersNotWhole,   // USERS.DAT is empty or not a whole number of records:
                    // the copy is not put in place, the old backup stays
  kUsersIsBackup,   // USERS.DAT is the very file the backup is (a link, a
                    // name the file system folds to it): nothing written
};

// Copies USERS.DAT, held so that nobody writes it meanwhile, to `name` in
// the data directory (USERS.DBK, or an undo's USERS.UBK): the copy is
// written beside it, flushed to the disk and renamed over it only when
// whole, after the leftovers of a run killed during its backup are removed.
// kMade when the backup is now a whole, flushed copy; kUsersNotOpened when
// USERS.DAT cannot be opened within the retry window; kFailed when it was
// opened but no whole copy could be made or put in place (no space, a data
// directory that cannot be written, a backup that cannot be replaced);
// kUsersNotWhole when what was copied is no whole, non-empty number of
// records, so that a damaged USERS.DAT never takes the place of the last
// good backup; kUsersIsBackup when USERS.DAT and the backup name one file
// (compared by device and file number once USERS.DAT is open), before
// anything is written. On every outcome but kMade the old backup is as it
// was and no temporary is left. A signal that asks the run to stop
// (host/process.h) during the copy or its flush is a failure too. The
// backup remembers which state of USERS.DAT it looked at, and the name, for
// BackupStillCurrent().
//
// On Linux USERS.DAT is leased for the copy (host/file.h): a board's open
// for writing waits until the copy is whole and on the disk. When the
// kernel may have ended the lease before that (host::LeaseOf() kLost: the
// board waited past the lease-break time), the copy is not put in place;
// the lease is let go for the board and taken again within the retry
// window, and the copy made again, three copies at most (kFailed after the
// third; kUsersNotOpened when the board kept the file past the window).
BackupResult Backup(const char* name = kUsersBackupName);

// The name the last Backup() was asked to make; USERS.DBK before one.
const char* BackupName();

// Asked by the pass once it holds USERS.DAT (`users_file`, opened from
// `path`), before it writes a record. Between the backup and the pass
// nobody is kept from writing USERS.DAT: when the board wrote it in
// between, the held file is copied anew, from its start, to the name the
// backup was made under, and the file is left at its start. kMade when that
// backup is a copy of the file as held, or when there is nothing to compare
// with (no backup of that path looked at in this run); otherwise the
// outcome of Backup() that stands:
// kUsersIsBackup (looked at again here, whatever the backup found),
// kUsersNotWhole or kFailed. A copy whose lease the kernel may have ended
// is dropped, as Backup() drops it, and the file's lease is let go and
// taken again within the retry window (DataFile::RetakeLease()), and the
// file looked at again (kFailed when it could not be, or after the third
// copy).
BackupResult BackupStillCurrent(DataFile& users_file, const char* path);
