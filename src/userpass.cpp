// The pass over the user database: backup, count, correct.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/file.h"
#include "host/memory.h"
#include "host/replace.h"
#include "morven.h"
#include "print.h"
#include "rules.h"
#include "telegard.h"

namespace {

// Copies the open file `source` into the new file `target`. 0, or -1.
int CopyAll(int source, int target) {
  static char chunk[32768];
  for (;;) {
    const int got = host::Read(source, chunk, sizeof chunk);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (host::Write(target, chunk, static_cast<unsigned>(got)) != got) {
      return -1;
    }
  }
}

// One field's change line, kept until its record is safely written back, so
// the log never claims a change that did not reach the file.
struct ChangeLine {
  bool used = false;
  char before[256];
  char after[256];
};

// The text of a length-prefixed field as the log shows it: the counted
// characters up to any NUL among them.
void FieldText(const char* field, char* out) {
  const auto length = static_cast<unsigned char>(field[0]);
  std::memcpy(out, field + 1, length);
  out[length] = '\0';
}

void CorrectField(char* field, unsigned capacity, ChangeLine* line) {
  line->used = NeedCorrection(field, capacity) == 1;
  if (!line->used) return;
  FieldText(field, line->before);
  MakeCorrection(field, capacity);
  FieldText(field, line->after);
}

void LogChange(long user, const ChangeLine& line) {
  if (!line.used) return;
  alog.Writes("Processing user #%ld: %s -> ", user, line.before);
  alog.Writes("%s%c%c", line.after, 13, 10);
}

// Reads, corrects and writes back record `user`, which starts at `start`.
// Returns false, with nothing written, when the record could not be read
// whole from that position, or when writing it back failed.
bool CorrectRecord(DataFile& users_file, char* record, long user, long start) {
  if (users_file.Read(record, kUserRecordSize) !=
      static_cast<int>(kUserRecordSize)) {
    return false;
  }
  if (users_file.Seek(-static_cast<long>(kUserRecordSize), 1) != start) {
    return false;
  }
  ChangeLine lines[2];
  CorrectField(record + kAddress1Offset, kAddress1Capacity, &lines[0]);
  CorrectField(record + kAddress2Offset, kAddress2Capacity, &lines[1]);
  if (users_file.Write(record, kUserRecordSize) !=
      static_cast<int>(kUserRecordSize)) {
    return false;
  }
  LogChange(user, lines[0]);
  LogChange(user, lines[1]);
  return true;
}

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell: the copy is written beside USERS.DBK, flushed,
// and renamed over it only when whole, so USERS.DBK is never partial and an
// old one survives any failure. One attempt, no retry window.
void Backup() {
  char source_path[kPathBufferSize];
  char backup_path[kPathBufferSize];
  if (!ComposePath(source_path, DataPath(), kUsersFileName) ||
      !ComposePath(backup_path, DataPath(), kUsersBackupName)) {
    return;
  }
  const int source = host::Open(source_path, kOpenReadShared);
  if (source == -1) return;
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  std::string temporary;
  const int target = host::CreateTemporaryBeside(backup_path, &temporary);
  if (target == -1) {
    host::Close(source);
    return;
  }
  bool ok = CopyAll(source, target) == 0 && host::Commit(target) == 0;
  ok = host::Close(target) == 0 && ok;
  host::Close(source);
  if (!ok || host::ReplaceWith(temporary, backup_path) != 0) {
    host::RemoveTemporary(temporary);
  }
}

long NumberOfUsers() {
  DataFile users_file;
  char path[kPathBufferSize];
  if (!ComposePath(path, DataPath(), kUsersFileName)) return -1;
  if (users_file.OpenFile(path, kOpenReadShared) == -1) return -1;
  const long length = users_file.Filelength();
  users_file.Close();
  if (length < 0 || length % static_cast<long>(kUserRecordSize) != 0) {
    return -2;
  }
  return length / static_cast<long>(kUserRecordSize);
}

int Correct(long users) {
  DataFile users_file;
  auto* record = static_cast<char*>(AllocMem(kUserRecordSize));
  if (record == nullptr) return 1;

  char path[kPathBufferSize];
  if (!ComposePath(path, DataPath(), kUsersFileName) ||
      users_file.OpenFile(path, kOpenUpdate) == -1) {
    host::FreeParagraphs(record);
    return 2;
  }

  ColorPrint out;
  for (long user = 1; user <= users; ++user) {
    out.Print("%c@%cProcessing user @%c%ld @%cof @%c%ld@%c.", 13, 14, 10, user,
              14, 10, users, 14);
    const long start = (user - 1) * static_cast<long>(kUserRecordSize);
    if (!CorrectRecord(users_file, record, user, start)) {
      users_file.Close();
      host::FreeParagraphs(record);
      return 3;
    }
  }
  // A failed close may be the first word of a failed write.
  if (users_file.Close() != 0) {
    host::FreeParagraphs(record);
    return 3;
  }

  // The directory comes from CONFIG.TG: an "@" in it is shown as itself.
  char shown[2 * kConfigPathFieldSize * 2];
  EscapeMarkup(LogPath(), shown, sizeof shown);
  out.Print("@MChanges logged in %sMORVEN.LOG@M", shown);
  out.Print("Done!@M");
  host::FreeParagraphs(record);
  return 0;
}
