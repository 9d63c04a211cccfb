// The backup: one moment's USERS.DAT, made whole or not at all.
#include "backup.h"

#include <cstring>

#include "data_files.h"
#include "host/console.h"
#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "telegard.h"

namespace {

// Copies all of `source` from its position into `copy`, a stretch at a time.
// Returns the bytes copied, or -1 when a step fails or a signal asks the run
// to stop.
long long CopyWhole(int source, host::TempFile* copy) {
  long long total = 0;
  for (;;) {
    if (host::InterruptSignal() != 0) return -1;
    const long copied = copy->CopyStep(source);
    if (copied == 0) return total;
    if (copied < 0) return -1;
    total += copied;
  }
}

// USERS.DAT as the last backup looked at it, for BackupStillCurrent().
struct BackedUp {
  bool looked = false;
  char path[kPathBufferSize] = {};      // the USERS.DAT it was made of
  const char* name = kUsersBackupName;  // the backup's name
  host::FileVersion version;
  BackupResult result = BackupResult::kFailed;
};
BackedUp backed_up;

// Whether the file `path` names is the open file `source`: the same device
// and file number. A path that names no file names no open one.
bool IsTheOpenFile(const char* path, int source) {
  host::FileVersion named;
  host::FileVersion open;
  return host::GetPathVersion(path, &named) == 0 &&
         host::GetFileVersion(source, &open) == 0 &&
         named.device == open.device && named.file == open.file;
}

// Makes `name` a whole, flushed copy of the open file `source`, from its
// position on, when what it copies is a whole, non-empty number of records.
BackupResult CopyToBackup(int source, const char* name) {
  char path[kPathBufferSize];
  if (!DataFilePath(path, name)) return BackupResult::kFailed;
  if (IsTheOpenFile(path, source)) return BackupResult::kUsersIsBackup;
  host::TempFile copy;
  if (copy.Create(path, source) != 0) return BackupResult::kFailed;
  const long long copied = CopyWhole(source, &copy);
  if (copied < 0) return BackupResult::kFailed;
  if (copied == 0 || copied % kUserRecordSize != 0) {
    return BackupResult::kUsersNotWhole;  // the copy goes with `copy`
  }
  return copy.Keep() == 0 ? BackupResult::kMade : BackupResult::kFailed;
}

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell, a stretch at a time, so that a run may stop
// between two stretches and leave the old USERS.DBK.
BackupResult Backup(const char* name) {
  backed_up.looked = false;
  backed_up.name = name;
  DataFile source;
  char path[kPathBufferSize];
  if (!OpenUsers(source, kOpenReadShared, path)) {
    return BackupResult::kUsersNotOpened;
  }
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  const BackupResult result =
      host::GetFileVersion(source.handle, &backed_up.version) == 0
          ? CopyToBackup(source.handle, name)
          : BackupResult::kFailed;
  source.Close();
  std::memcpy(backed_up.path, path, sizeof path);
  backed_up.looked = result != BackupResult::kFailed;
  backed_up.result = result;
  return result;
}

const char* BackupName() { return backed_up.name; }

BackupResult BackupStillCurrent(DataFile& users_file, const char* path) {
  char backup_path[kPathBufferSize];
  if (DataFilePath(backup_path, backed_up.name) &&
      IsTheOpenFile(backup_path, users_file.handle)) {
    return BackupResult::kUsersIsBackup;
  }
  if (!backed_up.looked || std::strcmp(path, backed_up.path) != 0) {
    return BackupResult::kMade;
  }
  host::FileVersion now;
  if (host::GetFileVersion(users_file.handle, &now) == 0 &&
      now == backed_up.version) {
    return backed_up.result;
  }
  BackupResult result = BackupResult::kFailed;
  if (users_file.Seek(0, 0) == 0) {
    result = CopyToBackup(users_file.handle, backed_up.name);
    if (users_file.Seek(0, 0) != 0) result = BackupResult::kFailed;
  }
  if (result == BackupResult::kMade) {
    host::GetFileVersion(users_file.handle, &backed_up.version);
  }
  return result;
}
