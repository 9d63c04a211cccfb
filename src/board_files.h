// The data directory's files: their paths, and USERS.DAT opened and counted.
#pragma once

#include "datafile.h"

// The path of a file of the data directory into `out` (80 bytes); false
// (and `out` empty) when it would exceed 79 characters, so that it cannot
// be opened.
bool DataFilePath(char* out, const char* name);

// USERS.DAT of the data directory opened with `access`, within the retry
// window; its path in `path` (80 bytes). False when it could not be opened.
// An open the host cannot watch for a board that wants the file
// (host::Want::kUnwatched) says so, once (NoteNoLease()); so does one that a
// board could get around (host::BypassableFileSystem(), NoteLeaseBypassed()).
bool OpenUsers(DataFile& users_file, int access, char* path);

// USERS.DAT at `path` (from OpenUsers()) opened again with `access`, within
// the retry window, as OpenUsers() opens it; false when it could not be.
bool ReopenUsers(DataFile& users_file, int access, const char* path);

enum class CountResult {
  kCounted,          // USERS.DAT holds `users` >= 1 records
  kEmpty,            // USERS.DAT is empty
  kNotOpened,        // not opened for reading within the retry window
  kNotWholeRecords,  // its length is not a whole number of records (or
                     // cannot be measured)
};

struct UserCount {
  CountResult result;
  long users;  // the number of records when kCounted, else 0
};

// The number of user records of USERS.DAT.
UserCount NumberOfUsers();
