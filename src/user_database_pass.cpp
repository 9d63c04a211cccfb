// The pass over the user database: backup, count, correct.
#include "user_database_pass.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "activity_log.h"
#include "config.h"
#include "host/console.h"
#include "host/file.h"
#include "host/memory.h"
#include "host/process.h"
#include "host/temp_file.h"
#include "morven.h"
#include "print.h"
#include "rules.h"
#include "telegard.h"

namespace {

// Appends the decimal digits of `value` (with a "-" when negative), as
// "%ld" prints it; returns the end. The pass formats a number per record, and
// the library formatter costs more than the rest of a record's work.
char* AppendNumber(char* out, long value) {
  auto magnitude = static_cast<unsigned long>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* Append(char* out, const char* text, std::size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

template <std::size_t N>
char* Append(char* out, const char (&text)[N]) {
  return Append(out, text, N - 1);
}

// The text of a length-prefixed field as the log shows it: the counted
// characters up to any NUL among them. Returns the end.
char* AppendFieldText(char* out, const char* field) {
  const auto length = static_cast<unsigned char>(field[0]);
  return Append(out, field + 1, strnlen(field + 1, length));
}

// One field's change line, kept until its record is safely written back, so
// the log never claims a change that did not reach the file. It holds the
// bytes of "Processing user #%ld: %s -> " and then of "%s%c%c" (13, 10), and
// goes to the log in one piece, so a full disk cannot leave half of it.
struct ChangeLine {
  bool used = false;
  char text[600];  // the number and two texts of at most 255 characters
  unsigned length = 0;
};

void CorrectField(long user, char* field, unsigned capacity, ChangeLine* line) {
  line->used = NeedCorrection(field, capacity) == 1;
  if (!line->used) return;
  char* end = Append(line->text, "Processing user #");
  end = AppendNumber(end, user);
  end = Append(end, ": ");
  end = AppendFieldText(end, field);
  end = Append(end, " -> ");
  MakeCorrection(field, capacity);
  end = AppendFieldText(end, field);
  end = Append(end, "\r\n");
  line->length = static_cast<unsigned>(end - line->text);
}

void LogChange(const ChangeLine& line) {
  if (line.used) LogText(line.text, line.length);
}

// The progress line of ColorPrint's "%c@%cProcessing user @%c%ld @%cof
// @%c%ld@%c." with 13, 14, 10, the user, 14, 10, the count and 14. It is
// drawn for every record, so it is kept composed and only the user's number
// and what follows it are written anew. (No letter after a \x0E or \x0A below
// is a hex digit.)
class ProgressLine {
 public:
  explicit ProgressLine(long users) {
    user_at_ = Append(text_, "\r@\x0EProcessing user @\x0A");
    char* end = AppendNumber(Append(tail_, " @\x0Eof @\x0A"), users);
    tail_end_ = Append(end, "@\x0E.");
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The line for `user`, good until the next call.
  const char* For(long user) {
    char* end = AppendNumber(user_at_, user);
    *Append(end, tail_, static_cast<std::size_t>(tail_end_ - tail_)) = '\0';
    return text_;
  }

 private:
  char text_[96];
  char* user_at_;
  char tail_[48];
  char* tail_end_;
};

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
  CorrectField(user, record + kAddress1Offset, kAddress1Capacity, &lines[0]);
  CorrectField(user, record + kAddress2Offset, kAddress2Capacity, &lines[1]);
  if (users_file.Write(record, kUserRecordSize) !=
      static_cast<int>(kUserRecordSize)) {
    return false;
  }
  LogChange(lines[0]);
  LogChange(lines[1]);
  return true;
}

// The path of a file of the data directory; false (and `out` empty) when it
// would exceed 79 characters, so that it cannot be opened.
bool DataFilePath(char* out, const char* name) {
  return ComposePath(out, DataPath(), name);
}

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

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell, a stretch at a time, so that a run may stop
// between two stretches and leave the old USERS.DBK.
int Backup() {
  DataFile source;
  char path[kPathBufferSize];
  if (!DataFilePath(path, kUsersFileName) ||
      source.OpenFile(path, kOpenReadShared) == -1) {
    return kBackupUsersNotOpened;
  }
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  host::TempFile copy;
  const bool whole = DataFilePath(path, kUsersBackupName) &&
                     copy.Create(path, source.handle) == 0 &&
                     CopyWhole(source.handle, &copy) && copy.Keep() == 0;
  source.Close();
  return whole ? kBackupMade : kBackupFailed;
}

long NumberOfUsers() {
  DataFile users_file;
  char path[kPathBufferSize];
  if (!DataFilePath(path, kUsersFileName)) return -1;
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
  if (!DataFilePath(path, kUsersFileName) ||
      users_file.OpenFile(path, kOpenUpdate) == -1) {
    host::FreeParagraphs(record);
    return 2;
  }

  ColorPrint out;
  ProgressLine progress(users);
  for (long user = 1; user <= users; ++user) {
    // A signal that asks the run to stop is obeyed between two records:
    // every record written is logged, and none is half done.
    if (host::InterruptSignal() != 0) {
      users_file.Close();
      host::FreeParagraphs(record);
      return 4;
    }
    out.LineOut(progress.For(user));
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
  if (LogIntact()) {
    out.Print("@MChanges logged in %sMORVEN.LOG@M", shown);
  } else {
    out.Print("@MWARNING: Changes could not be logged in %sMORVEN.LOG.@M",
              shown);
  }
  out.Print("Done!@M");
  host::FreeParagraphs(record);
  return 0;
}
