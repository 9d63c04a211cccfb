// USERS.DBK: one moment's USERS.DAT, made whole or not at all.
#include "backup.h"

#include <cstring>

#include "data_files.h"
#include "host/console.h"
#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "telegard.h"

namespace {

// Copies all of `source` from its position into `copy`, a stretch at a time;
// false when a step fails or a signal asks the run to stop.
bool CopyWhole(int source, host::TempFile* copy) {
  for (;;) {
    if (host::InterruptSignal() != 0) return false;
    const long copied = copy->CopyStep(source);
    if (copied == 0) return true;
    if (copied < 0) return false;
  }
}

// USERS.DAT as the last backup copied it, for BackupStillCurrent().
struct BackedUp {
  bool made = false;
  char path[kPathBufferSize] = {};      // the USERS.DAT it was made of
  const char* name = kUsersBackupName;  // the backup's name
  host::FileVersion version;
};
BackedUp backed_up;

// Makes `name` a whole, flushed copy of the open file `source`, from its
// position on; true when it is in place.
bool CopyToBackup(int source, const char* name) {
  char path[kPathBufferSize];
  host::TempFile copy;
  return DataFilePath(path, name) && copy.Create(path, source) == 0 &&
         CopyWhole(source, &copy) && copy.Keep() == 0;
}

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell, a stretch at a time, so that a run may stop
// between two stretches and leave the old USERS.DBK.
BackupResult Backup(const char* name) {
  backed_up.made = false;
  backed_up.name = name;
  DataFile source;
  char path[kPathBufferSize];
  if (!OpenUsers(source, kOpenReadShared, path)) {
    return BackupResult::kUsersNotOpened;
  }
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  const bool whole =
      host::GetFileVersion(source.handle, &backed_up.version) == 0 &&
      CopyToBackup(source.handle, name);
  source.Close();
  std::memcpy(backed_up.path, path, sizeof path);
  backed_up.made = whole;
  return whole ? BackupResult::kMade : BackupResult::kFailed;
}

const char* BackupName() { return backed_up.name; }

bool BackupStillCurrent(DataFile& users_file, const char* path) {
  if (!backed_up.made || std::strcmp(path, backed_up.path) != 0) return true;
  host::FileVersion now;
  if (host::GetFileVersion(users_file.handle, &now) == 0 &&
      now == backed_up.version) {
    return true;
  }
  const bool copied = users_file.Seek(0, 0) == 0 &&
                      CopyToBackup(users_file.handle, backed_up.name) &&
                      users_file.Seek(0, 0) == 0;
  if (copied) host::GetFileVersion(users_file.handle, &backed_up.version);
  return copied;
}
