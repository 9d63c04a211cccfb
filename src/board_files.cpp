// The data directory's files: their paths, and USERS.DAT opened and counted.
#include "board_files.h"

#include "activity_log.h"
#include "config.h"
#include "host/file.h"
#include "lock_root_notes.h"
#include "telegard.h"

bool DataFilePath(char* out, const char* name) {
  return ComposePath(out, DataPath(), name);
}

bool OpenUsers(DataFile& users_file, int access, char* path) {
  // The path is composed first: when it does not fit, the && ends there and no open is tried.
  return DataFilePath(path, kUsersFileName) &&
         ReopenUsers(users_file, access, path);
}

bool ReopenUsers(DataFile& users_file, int access, const char* path) {
  if (users_file.OpenFile(path, access) == -1) return false;
  const host::Want want = host::BoardWants(users_file.handle);
  if (want == host::Want::kUnwatched) {
    NoteNoLease(host::WatchError(users_file.handle));
  } else if (want != host::Want::kUntold) {
    // Reached for every answer but kUnwatched and kUntold; a null name leaves no note.
    if (const char* fs = host::BypassableFileSystem(users_file.handle)) {
      NoteLeaseBypassed(fs);
    }
  }
  NoteLockRootsGoneOnWithout();
  return true;
}

UserCount NumberOfUsers() {
  DataFile users_file;
  char path[kPathBufferSize];
  if (!OpenUsers(users_file, kOpenReadShared, path)) {
    return {CountResult::kNotOpened, 0};
  }
  // Measured before Close(), while the handle is still open.
  const long length = users_file.Filelength();
  users_file.Close();
  // With records of 694 bytes (65,236 / 94), a length of 1,388 counts as 2 users, while 1,400 is
  // refused for the 12 bytes left over. A length of 0 passes this test, so it is told apart below.
  if (length < 0 || length % static_cast<long>(kUserRecordSize) != 0) {
    return {CountResult::kNotWholeRecords, 0};
  }
  if (length == 0) return {CountResult::kEmpty, 0};
  return {CountResult::kCounted, length / static_cast<long>(kUserRecordSize)};
}
