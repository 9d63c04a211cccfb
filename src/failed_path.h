// The line under a failed run's exit-code line that says where on the host
// the file of the failure was looked for.
#pragma once

#include <string>

#include "exit_codes.h"

// The line for `file`, in colour markup (host text escaped, every byte but
// printable ASCII shown as "?"), without its indent or line end; "" for
// ExitFile::kNone, and for the data directory's files while no
// configuration is loaded.
//   kConfigSearch: "Looked for CONFIG.TG in <the current directory> and
//                  along PATH; TELEGARD is not set" (or "is empty", or
//                  "names a directory the board's code page cannot
//                  write", as LoadConfig() read it)
//   a path on a drive with no directory:
//                  "Drive C: has no directory: set MORVEN_DRIVE_C"
//   a path too long to open: "Not opened: <DOS path> is longer than 79
//                  characters"
//   otherwise:     "Host path: <ShownHostPath() of the DOS path>"
// The DOS path is ConfigPathTried() for kConfig; in the data directory,
// USERS.DAT for kUsers, BackupName() for kBackup, USERS.DBK for
// kUndoSource.
std::string FailedPathLine(ExitFile file);

// The line under FailedPathLine()'s that says why the open of `file` ended
// at once, when it did (OpenRefusalText(): refused by permission, its
// directory not there), in colour markup; "" when it did not.
std::string FailedOpenLine(ExitFile file);
