// A board's data and log directories for the tests of the pass, the backup,
// the count and the dry run: CONFIG.TG's image in `config`, USERS.DAT
// written and read back, MORVEN.LOG opened as the run opens it, and the
// records of a numbered board.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "activity_log.h"
#include "backup.h"
#include "board_files.h"
#include "config.h"
#include "datafile.h"
#include "support/board.h"
#include "support/files.h"
#include "support/temp_dir.h"

// Record k of a numbered board: the user "USER k", an address1 to correct
// ("k elm st", or as corrected "k Elm St") and an address2 that keeps the
// rules.
inline std::string Numbered(long k, bool corrected) {
  return WithUserName(
      UserRecordBytes(std::to_string(k) + (corrected ? " Elm St" : " elm st"),
                      "Bangor, ME"),
      "USER " + std::to_string(k));
}

// Records `first` to `last` of a numbered board.
inline std::string NumberedRecords(long first, long last, bool corrected) {
  std::string records;
  for (long k = first; k <= last; ++k) records += Numbered(k, corrected);
  return records;
}

// The change lines of records `first` to `last` of a numbered board.
inline std::string NumberedLines(long first, long last) {
  std::string lines;
  for (long k = first; k <= last; ++k) {
    lines += ChangeLine(k, std::to_string(k) + " elm st",
                        std::to_string(k) + " Elm St");
  }
  return lines;
}

class DataDirTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    dir_.Write("LOGS/.keep", "");
    UseConfig(ConfigBytes(0x0302, data_, logs_));
  }
  void WriteUsers(const std::string& bytes) {
    dir_.Write("DATA/USERS.DAT", bytes);
  }
  std::string Users() { return ReadFile(data_ + "USERS.DAT"); }
  std::string BackupBytes() { return ReadFile(data_ + "USERS.DBK"); }
  // USERS.DAT held as the pass holds it, backed up to `name` (Backup()),
  // and let go; kUsersNotOpened when it could not be held.
  BackupResult BackUpHeld(const char* name = kUsersBackupName) {
    DataFile users;
    char path[kPathBufferSize];
    if (!OpenUsers(users, kOpenUpdate, path)) {
      return BackupResult::kUsersNotOpened;
    }
    const BackupResult result = Backup(users, path, name);
    users.Close();
    return result;
  }
  // The log as the pass leaves it (opened as StartLogging would, no header).
  void OpenLog() {
    ASSERT_NE(alog.OpenFile((logs_ + "MORVEN.LOG").c_str(), kOpenAppendShared,
                            kPermissionWritable),
              -1);
  }
  std::string Log() {
    alog.Close();
    return ReadFile(logs_ + "MORVEN.LOG");
  }
  // An empty log, opened.
  void OpenNewLog() {
    WriteFileBytes(logs_ + "MORVEN.LOG", "");
    OpenLog();
  }

  TempDir dir_;
  std::string data_ = dir_.path() + "/DATA/";
  std::string logs_ = dir_.path() + "/LOGS/";
};
