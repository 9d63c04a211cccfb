#include "failed_path.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "backup.h"
#include "config.h"
#include "datafile.h"
#include "host/path.h"
#include "telegard.h"

namespace {

// Host text as the screen shows it: printable ASCII as it is ("@" doubled,
// so that it is no markup), any other byte "?", so that no byte of a host
// name is taken as a control or mistaken for a glyph of the board's code
// page.
std::string PrintableAscii(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (c == '@') {
      shown += "@@";
    } else {
      shown += c >= 0x20 && c < 0x7F ? c : '?';
    }
  }
  return shown;
}

std::string LookedForConfig() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  const TelegardReading telegard = TelegardRead();
  return "Looked for CONFIG.TG in " +
         PrintableAscii(error ? std::string(".") : here.string()) +
         " and along PATH; TELEGARD " +
         (telegard == TelegardReading::kNotInCodePage
              ? "names a directory the board's code page cannot write"
          : telegard == TelegardReading::kUnset ? "is not set"
                                                : "is empty");
}

// The line for a file Morven named by the DOS path `dos_path`.
std::string PathLine(const std::string& dos_path) {
  const std::string variable = host::UnmappedDriveVariable(dos_path.c_str());
  if (!variable.empty()) {
    return "Drive " + PrintableAscii(dos_path.substr(0, 2)) +
           " has no directory: set " + variable;
  }
  if (dos_path.size() >= kPathBufferSize) {
    return "Not opened: " + PrintableAscii(dos_path) + " is longer than " +
           std::to_string(kPathBufferSize - 1) + " characters";
  }
  return "Host path: " + PrintableAscii(host::ShownHostPath(dos_path.c_str()));
}

// CONFIG.TG's path when LoadConfig() composed none: TELEGARD's, too long.
std::string ConfigPath() {
  const std::string tried = ConfigPathTried();
  return tried.empty() ? TelegardConfigPath() : tried;
}

// The line for the file `name` of the data directory.
std::string DataFileLine(const char* name) {
  if (config == nullptr) return "";
  return PathLine(std::string(DataPath()) + name);
}

}  // namespace

std::string FailedPathLine(ExitFile file) {
  switch (file) {
    case ExitFile::kNone:
      return "";
    case ExitFile::kConfigSearch:
      return LookedForConfig();
    case ExitFile::kConfig: {
      const std::string path = ConfigPath();
      return path.empty() ? "" : PathLine(path);
    }
    case ExitFile::kUsers:
      return DataFileLine(kUsersFileName);
    case ExitFile::kBackup:
      return DataFileLine(BackupName());
    case ExitFile::kUndoSource:
      return DataFileLine(kUsersBackupName);
  }
  return "";
}

std::string FailedOpenLine(ExitFile file) {
  std::string path;
  switch (file) {
    case ExitFile::kConfig:
      path = ConfigPath();
      break;
    case ExitFile::kUsers:
    case ExitFile::kBackup:
    case ExitFile::kUndoSource:
      if (config == nullptr) return "";
      path = std::string(DataPath()) +
             (file == ExitFile::kUsers    ? kUsersFileName
              : file == ExitFile::kBackup ? BackupName()
                                          : kUsersBackupName);
      break;
    case ExitFile::kNone:
    case ExitFile::kConfigSearch:
      return "";
  }
  return PrintableAscii(OpenRefusalText(path.c_str()));
}
