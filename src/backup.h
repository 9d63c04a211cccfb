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
// update and shut to every other program), from its start to `name` in the
// data directory (USERS.DBK, or an undo's USERS.UBK), and leaves the file at
// its start. The copy replaces the backup only when whole and on the disk;
// on every outcome but kMade the old backup is as it was and no temporary is
// left. kFailed also for a signal that asks the run to stop during the copy.
// A board that wants the file to read it is let in between two steps.
BackupResult Backup(DataFile& users_file, const char* path,
                    const char* name = kUsersBackupName);

// The name the last Backup() was asked to make; USERS.DBK before one.
const char* BackupName();

// Forgets the last Backup()'s name: the stage as in a process that has made
// no backup.
void ResetBackup();
