// The backup: one moment's USERS.DAT, made whole or not at all.
#include "backup.h"

#include <cstring>

#include "data_files.h"
#include "host/file.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "screen/console.h"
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

// How many copies a backup makes at most while the board keeps getting in
// before the copy is on the disk.
constexpr int kCopiesAtMost = 3;

// Makes `name` a whole, flushed copy of the open file `source`, from its
// position on, when what it copies is a whole, non-empty number of records.
// A board waits for the lease of `source` until the copy is on the disk, so
// that it is one moment's file; a lease the kernel may have ended meanwhile
// (host::LeaseOf() kLost: Morven stopped past the lease-break time, or a
// copy that took longer than a short one) may have let the board write into
// the copy, which is then not put in place (kFailed, *lease_lost set) unless
// the file is still as it was before the copy (`before`).
BackupResult CopyToBackup(int source, const char* name,
                          const host::FileVersion& before, bool* lease_lost) {
  *lease_lost = false;
  char path[kPathBufferSize];
  if (!DataFilePath(path, name)) return BackupResult::kFailed;
  if (host::IsOpenFile(path, source)) return BackupResult::kUsersIsBackup;
  host::TempFile copy;
  if (copy.Create(path, source) != 0) return BackupResult::kFailed;
  const long long copied = CopyWhole(source, &copy);
  if (copied < 0) return BackupResult::kFailed;
  if (copied == 0 || copied % kUserRecordSize != 0) {
    return BackupResult::kUsersNotWhole;  // the copy goes with `copy`
  }
  if (copy.Flush() != 0) return BackupResult::kFailed;
  if (host::LeaseOf(source) == host::Lease::kLost) {
    host::FileVersion after;
    if (host::GetFileVersion(source, &after) != 0 || !(after == before)) {
      *lease_lost = true;
      return BackupResult::kFailed;
    }
  }
  return copy.Keep() == 0 ? BackupResult::kMade : BackupResult::kFailed;
}

// Lets go of the lease of `file` for the board's open that waits for it,
// and takes it again within the retry window, as the pass's let-go does.
bool LetGoAndRetake(DataFile& file, const char* path) {
  host::LetGoOfLease(file.handle);
  return file.RetakeLease(path) == 0 && file.Seek(0, 0) == 0;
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
  std::memcpy(backed_up.path, path, sizeof path);
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  BackupResult result = BackupResult::kFailed;
  for (int copies = 1;; ++copies) {
    bool lease_lost = false;
    result =
        host::GetFileVersion(source.handle, &backed_up.version) == 0
            ? CopyToBackup(source.handle, name, backed_up.version, &lease_lost)
            : BackupResult::kFailed;
    if (!lease_lost || copies == kCopiesAtMost) break;
    if (!LetGoAndRetake(source, path)) {
      return BackupResult::kUsersNotOpened;
    }
  }
  source.Close();
  backed_up.looked = result != BackupResult::kFailed;
  backed_up.result = result;
  return result;
}

const char* BackupName() { return backed_up.name; }

BackupResult BackupStillCurrent(DataFile& users_file, const char* path) {
  char backup_path[kPathBufferSize];
  if (DataFilePath(backup_path, backed_up.name) &&
      host::IsOpenFile(backup_path, users_file.handle)) {
    return BackupResult::kUsersIsBackup;
  }
  if (!backed_up.looked || std::strcmp(path, backed_up.path) != 0) {
    return BackupResult::kMade;
  }
  for (int copies = 1;; ++copies) {
    host::FileVersion now;
    if (host::GetFileVersion(users_file.handle, &now) == 0 &&
        now == backed_up.version) {
      return backed_up.result;
    }
    BackupResult result = BackupResult::kFailed;
    bool lease_lost = false;
    if (users_file.Seek(0, 0) == 0) {
      result =
          CopyToBackup(users_file.handle, backed_up.name, now, &lease_lost);
      if (users_file.Seek(0, 0) != 0) result = BackupResult::kFailed;
    }
    if (!lease_lost || copies == kCopiesAtMost) {
      if (result == BackupResult::kMade) {
        host::GetFileVersion(users_file.handle, &backed_up.version);
      }
      return result;
    }
    // The board may have written meanwhile: the file is held again and
    // looked at again.
    if (!LetGoAndRetake(users_file, path)) {
      return BackupResult::kFailed;
    }
  }
}
