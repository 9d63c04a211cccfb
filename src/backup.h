// USERS.DBK, the backup beside USERS.DAT: one moment's USERS.DAT, made whole
// or not at all. An undo makes its own, USERS.UBK, the same way.
#pragma once

#include "datafile.h"
#include "telegard.h"

enum class BackupResult {
  kMade,            // the backup is now a whole, flushed copy
  kUsersNotOpened,  // USERS.DAT, let go for a board, not held again within
                    // the retry window (nothing written)
  kFailed,          // opened, but no whole copy could be made
  kUsersNotWhole,   // USERS.DAT is empty or not a whole number of records:
                    // the copy is not put in place, the old backup stays
  kUsersIsBackup,   // USERS.DAT is the very file the backup is (a link, a
                    // name the file system folds to it): nothing written
};

// Copies USERS.DAT, held by the pass (`users_file`, opened from `path` for
// update and shut to every other program), to `name` in the data directory
// (USERS.DBK, or an undo's USERS.UBK), from its start, and leaves the file
// at its start: the copy is written beside the backup, flushed to the disk
// and renamed over it only when whole, after the leftovers of a run killed
// during its backup are removed. So a run that never holds USERS.DAT to
// write keeps the old backup, and no board writes between the copy and the
// pass's first record. kMade when the backup is now a whole, flushed copy
// of the file as held; kFailed when no whole copy could be made or put in
// place (no space, a data directory that cannot be written, a backup that
// cannot be replaced); kUsersNotWhole when what was copied is no whole,
// non-empty number of records, so that a damaged USERS.DAT never takes the
// place of the last good backup; kUsersIsBackup when USERS.DAT and the
// backup name one file (compared by device and file number), before
// anything is written; kUsersNotOpened when the file, let go for a board
// (below), was kept by the board past the retry window. On every outcome
// but kMade the old backup is as it was and no temporary is left. A signal
// that asks the run to stop (host/process.h) during the copy or its flush
// is a failure too.
//
// On Linux the pass holds the file's write lease (host/file.h). Between two
// steps of the copy a board's open that waits for it is let in, as between
// two blocks of the pass, while only readers wait: a board's writer waits
// until the copy is whole and on the disk, and readers that come meanwhile
// with it. A lease the kernel may have ended (host::LeaseOf() kLost:
// Morven stopped past the lease-break time) is taken again once the board
// is done. A board that wrote the file all the same (a writer that came in
// with the readers, or while the lease may have been gone) drops the copy,
// which is made again from the start, this time letting no one in; three
// copies at most (kFailed after the third).
BackupResult Backup(DataFile& users_file, const char* path,
                    const char* name = kUsersBackupName);

// The name the last Backup() was asked to make; USERS.DBK before one.
const char* BackupName();
