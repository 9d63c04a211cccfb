// USERS.DBK, the backup beside USERS.DAT: one moment's USERS.DAT, made whole
// or not at all. An undo makes its own, USERS.UBK, the same way.
#pragma once

#include "datafile.h"
#include "telegard.h"

enum class BackupResult {
  kMade,            // USERS.DBK is now a whole, flushed copy
  kUsersNotOpened,  // USERS.DAT not opened for reading (nothing written)
  kFailed,          // opened, but no whole copy could be made
};

// Copies USERS.DAT, held so that nobody writes it meanwhile, to `name` in
// the data directory (USERS.DBK, or an undo's USERS.UBK): the copy is
// written beside it, flushed to the disk and renamed over it only when
// whole, after the leftovers of a run killed during its
// backup are removed. kMade when USERS.DBK is now a whole, flushed copy;
// kUsersNotOpened when USERS.DAT cannot be opened within the retry window;
// kFailed when it was opened but no whole copy could be made or put in
// place (no space, a data directory that cannot be written, a backup that
// cannot be replaced). On either failure the old backup is as it was and no
// temporary is left. A signal that asks the run to stop
// (host/process.h) during the copy or its flush is a failure too. The
// backup remembers which state of USERS.DAT it copied, and to which name,
// for BackupStillCurrent().
BackupResult Backup(const char* name = kUsersBackupName);

// The name the last Backup() was asked to make; USERS.DBK before one.
const char* BackupName();

// Asked by the pass once it holds USERS.DAT (`users_file`, opened from
// `path`), before it writes a record. Between the backup and the pass
// nobody is kept from writing USERS.DAT: when the board wrote it in
// between, the held file is copied anew, from its start, to the name the
// backup was made under, and the file is left at its start. True when that
// backup is a copy of the file as held, or when there is nothing to compare
// with (no backup of that path made in this run); false when copying it anew
// failed.
bool BackupStillCurrent(DataFile& users_file, const char* path);
