// USERS.DBK, the backup beside USERS.DAT: one moment's USERS.DAT, made whole
// or not at all.
#pragma once

#include "datafile.h"

enum class BackupResult {
  kMade,            // USERS.DBK is now a whole, flushed copy
  kUsersNotOpened,  // USERS.DAT not opened for reading (nothing written)
  kFailed,          // opened, but no whole copy could be made
};

// Copies USERS.DAT, held so that nobody writes it meanwhile, to USERS.DBK:
// the copy is written beside USERS.DBK, flushed to the disk and renamed
// over it only when whole, after the leftovers of a run killed during its
// backup are removed. kMade when USERS.DBK is now a whole, flushed copy;
// kUsersNotOpened when USERS.DAT cannot be opened within the retry window;
// kFailed when it was opened but no whole copy could be made or put in
// place (no space, a data directory that cannot be written, a USERS.DBK
// that cannot be replaced). On either failure the old USERS.DBK is as it
// was and no temporary is left. A signal that asks the run to stop
// (host/process.h) during the copy or its flush is a failure too. The
// backup remembers which state of USERS.DAT it copied, for
// BackupStillCurrent().
BackupResult Backup();

// Asked by the pass once it holds USERS.DAT (`users_file`, opened from
// `path`), before it writes a record. Between the backup and the pass
// nobody is kept from writing USERS.DAT: when the board wrote it in
// between, the held file is copied to USERS.DBK anew, from its start, and
// the file is left at its start. True when USERS.DBK is a copy of the file
// as held, or when there is nothing to compare with (no backup of that path
// made in this run); false when copying it anew failed.
bool BackupStillCurrent(DataFile& users_file, const char* path);
