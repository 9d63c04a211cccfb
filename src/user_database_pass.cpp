// The pass over the user database: backup, count, correct.
#include "user_database_pass.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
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

// The pass reads this many records at a time into its one buffer: 65,236
// bytes, the most whole records under 64 KiB.
constexpr int kUsersPerBlock = 94;
constexpr unsigned kBlockBytes = kUsersPerBlock * kUserRecordSize;

// The two address fields lie side by side; whether a record changed is
// decided by these bytes against what was read.
constexpr std::size_t kFieldsOffset = kAddress1Offset;
constexpr std::size_t kFieldsSize =
    kAddress2Offset + 1 + kAddress2Capacity - kAddress1Offset;
static_assert(kAddress2Offset == kAddress1Offset + 1 + kAddress1Capacity);

// Room for any long in decimal, with its sign.
constexpr std::size_t kNumberRoom = std::numeric_limits<long>::digits10 + 2;

// The longest change line: "Processing user #%ld: %s -> %s" and CR LF, with
// a text the rules correct, which never exceeds its field's capacity.
constexpr std::size_t kLineRoom =
    17 + kNumberRoom + 2 + 4 + 2 +
    2 * std::size_t{std::max(kAddress1Capacity, kAddress2Capacity)};

// Appends the decimal digits of `value` (with a "-" when negative), as "%ld"
// prints it; returns the end.
char* AppendNumber(char* out, long value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

char* Append(char* out, const char* text, std::size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

template <std::size_t N>
char* Append(char* out, const char (&text)[N]) {
  return Append(out, text, N - 1);
}

// How a change line is written out.
enum class LineStyle {
  kLog,     // CR LF, the field's bytes as they are: MORVEN.LOG
  kData,    // LF, the bytes as they are: a dry run's standard output
  kScreen,  // LF, and a "?" for each byte the screen takes as a control
            // (bell, backspace, line feed, carriage return)
};

// The text of a length-prefixed field as the log shows it: the counted
// characters up to any NUL among them. Returns the end.
char* AppendFieldText(char* out, const char* field, LineStyle style) {
  const auto length = static_cast<unsigned char>(field[0]);
  char* end = Append(out, field + 1, strnlen(field + 1, length));
  if (style == LineStyle::kScreen) {
    std::replace_if(
        out, end, [](char c) { return c == 7 || c == 8 || c == 10 || c == 13; },
        '?');
  }
  return end;
}

// Corrects one field when the rules ask for it, and writes its change line,
// the bytes of "Processing user #%ld: %s -> " and "%s%c%c" (13, 10), at
// `out` in `style`. Returns the end of what was written.
char* CorrectField(long user, char* field, unsigned capacity, LineStyle style,
                   char* out) {
  if (NeedCorrection(field, capacity) != 1) return out;
  out = Append(out, "Processing user #");
  out = AppendNumber(out, user);
  out = Append(out, ": ");
  out = AppendFieldText(out, field, style);
  out = Append(out, " -> ");
  MakeCorrection(field, capacity);
  out = AppendFieldText(out, field, style);
  return style == LineStyle::kLog ? Append(out, "\r\n") : Append(out, "\n");
}

// The progress line of ColorPrint's "%c@%cProcessing user @%c%ld @%cof
// @%c%ld@%c." with 13, 14, 10, the user, 14, 10, the count and 14. It is kept
// composed and only the user's number and what follows it are written anew.
// (No letter after a \x0E or \x0A below is a hex digit.)
class ProgressLine {
 public:
  explicit ProgressLine(long users) {
    user_at_ = Append(text_, "\r@\x0EProcessing user @\x0A");
    char* end = AppendNumber(Append(tail_, " @\x0Eof @\x0A"), users);
    tail_end_ = Append(end, "@\x0E.");
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line for `user`.
  void Show(ColorPrint& out, long user) {
    char* end = AppendNumber(user_at_, user);
    *Append(end, tail_, static_cast<std::size_t>(tail_end_ - tail_)) = '\0';
    out.LineOut(text_);
  }

 private:
  char text_[96];
  char* user_at_;
  char tail_[48];
  char* tail_end_;
};

// One block of the pass: the records read whole, as corrected in memory,
// with which of them changed and the change lines of each, in user order.
struct Block {
  char* records = nullptr;  // the pass's buffer, kBlockBytes
  LineStyle style = LineStyle::kLog;
  long first_user = 1;  // the user number of the first record
  int count = 0;        // records read whole
  long fields = 0;      // change lines composed since the pass began
  bool changed[kUsersPerBlock] = {};
  // The end in `lines` of the change lines of each record and those before.
  unsigned lines_end[kUsersPerBlock] = {};
  char lines[std::size_t{kUsersPerBlock} * 2 * kLineRoom];

  char* Record(int i) const { return records + i * kUserRecordSize; }
  long Start(int i) const {
    return (first_user - 1 + i) * static_cast<long>(kUserRecordSize);
  }
  // The change lines of the first `n` records.
  unsigned LinesOf(int n) const { return n == 0 ? 0 : lines_end[n - 1]; }
};

// Reads the next `wanted` records at the position into the block. Returns
// false when fewer came whole (those that did are kept).
bool ReadBlock(DataFile& users_file, int wanted, Block* block) {
  const unsigned length = wanted * kUserRecordSize;
  const int got = users_file.Read(block->records, length);
  block->count = got > 0 ? got / static_cast<int>(kUserRecordSize) : 0;
  return got == static_cast<int>(length);
}

// Corrects record `i` of the block in memory and gathers its change lines.
void CorrectRecord(Block* block, int i) {
  char* record = block->Record(i);
  const long user = block->first_user + i;
  char before[kFieldsSize];
  std::memcpy(before, record + kFieldsOffset, kFieldsSize);
  char* const start = block->lines + block->LinesOf(i);
  char* end = CorrectField(user, record + kAddress1Offset, kAddress1Capacity,
                           block->style, start);
  block->fields += end == start ? 0 : 1;
  char* const middle = end;
  end = CorrectField(user, record + kAddress2Offset, kAddress2Capacity,
                     block->style, middle);
  block->fields += end == middle ? 0 : 1;
  block->lines_end[i] = static_cast<unsigned>(end - block->lines);
  block->changed[i] =
      std::memcmp(before, record + kFieldsOffset, kFieldsSize) != 0;
}

// Writes back the changed records among the first `n` of the block, a run of
// adjacent ones in one write. Only a record whose bytes changed is written:
// a record that Morven does not change is never rewritten under a board that
// may have updated it. Returns how many of the `n` are in the file as
// corrected: `n`, or the index of the first one a write did not take whole.
int WriteChanged(DataFile& users_file, const Block& block, int n) {
  for (int i = 0; i < n;) {
    if (!block.changed[i]) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < n && block.changed[end]) ++end;
    const unsigned length = (end - i) * kUserRecordSize;
    const int written =
        users_file.WriteAt(block.Record(i), length, block.Start(i));
    if (written != static_cast<int>(length)) {
      return i +
             (written > 0 ? written / static_cast<int>(kUserRecordSize) : 0);
    }
    i = end;
  }
  return n;
}

// Where the corrections of a block go: the changed records among its first
// `n` are written back, then the change lines of those that reached the file
// are appended to the log, in one write while the disk takes them, so the
// log never names a change that did not reach the file. Returns how many
// records are done (as above).
int WriteBackAndLog(DataFile& users_file, const Block& block, int n) {
  const int done = WriteChanged(users_file, block, n);
  const unsigned lines = block.LinesOf(done);
  if (lines > 0) LogLines(block.lines, lines);
  return done;
}

// Corrects the records of the block in order, up to the first one not read
// whole. A signal that asks the run to stop is obeyed between two records:
// it stops the block there, and *interrupted says so. Returns how many
// records were corrected.
int CorrectBlock(Block* block, int wanted, bool* interrupted) {
  for (int i = 0; i < wanted; ++i) {
    if (host::InterruptSignal() != 0) {
      *interrupted = true;
      return i;
    }
    if (i == block->count) return i;
    CorrectRecord(block, i);
  }
  return wanted;
}

// Corrects records 1 to `users` of the open file from its position, a block
// at a time into `block` (its buffer and style set), in user order, handing
// each block's corrected records to `commit` (called as int(DataFile&, const
// Block&, int n), it returns how many of the n are done). Returns 0; 3 when
// a record could not be read whole or a commit stopped short (the records
// before the failing one are committed, and it is the one the progress line
// shows); 4 when a signal stopped the pass between two records (those before
// it are committed, and the last of them is shown). Without `show_progress`
// the screen is left alone.
template <typename Commit>
int PassOver(DataFile& users_file, Block* block, long users, bool show_progress,
             Commit commit) {
  ColorPrint out;
  ProgressLine progress(users);
  const auto show = [&](long user) {
    if (show_progress) progress.Show(out, user);
  };
  block->fields = 0;
  for (long first = 1; first <= users; first += kUsersPerBlock) {
    block->first_user = first;
    const int wanted =
        static_cast<int>(std::min<long>(kUsersPerBlock, users - first + 1));
    const bool whole = ReadBlock(users_file, wanted, block);
    bool interrupted = false;
    const int corrected = CorrectBlock(block, wanted, &interrupted);
    const int done = commit(users_file, *block, corrected);
    if (done < corrected || (!interrupted && !whole)) {
      show(first + done);
      return 3;
    }
    if (interrupted) {
      if (first + done > 1) show(first + done - 1);
      return 4;
    }
    show(first + block->count - 1);
  }
  return 0;
}

// Shows change lines ended by LF (LineStyle::kScreen) as lines of their own.
void ShowLines(const char* lines, unsigned length) {
  const char* const end = lines + length;
  while (lines < end) {
    const char* const line_end = std::find(lines, end, '\n');
    host::PutText(lines, static_cast<std::size_t>(line_end - lines));
    host::PutText("\r\n", 2);
    lines = line_end + 1;
  }
  host::ScreenTick();
}

// The lines of a dry run whose standard output is the screen, below the
// progress line once the pass has drawn it: the file, still held, read again
// from its start. Returns as PassOver() does.
int ShowLinesBelowTheProgress(DataFile& users_file, Block* block, long users) {
  if (users_file.Seek(0, 0) != 0) return 3;
  ColorPrint out;
  out.Print("@M@N");  // in the screen's own colours, as a log's lines
  return PassOver(users_file, block, users, /*show_progress=*/false,
                  [](DataFile&, const Block& read, int n) {
                    ShowLines(read.lines, read.LinesOf(n));
                    return n;
                  });
}

// Prints a dry run's lines on standard output. A reader that does not keep
// up (a pager waiting for its user) must not keep the board from writing
// USERS.DAT: what standard output does not take at once is written with the
// file let go, which is then opened again at the same place, within the
// retry window. Returns 0; 1 standard output took no more; 2 the file could
// not be opened again (the board may have changed it in between).
int PrintLines(DataFile& users_file, const char* path, const char* lines,
               unsigned length) {
  const long taken = host::WriteStandardOutput(lines, length, /*wait=*/false);
  if (taken < 0) return 1;
  if (taken == static_cast<long>(length)) return 0;
  const long resume = users_file.Seek(0, 1);
  users_file.Close();
  const long rest = static_cast<long>(length) - taken;
  if (host::WriteStandardOutput(lines + taken, rest, /*wait=*/true) != rest) {
    return 1;
  }
  if (resume < 0 || users_file.OpenFile(path, kOpenReadShared) == -1 ||
      users_file.Seek(resume, 0) != resume) {
    return 2;
  }
  return 0;
}

// "Dry run: N users read, M fields would change, nothing written."
void ComposeSummary(char* out, std::size_t size, long users, long fields) {
  (void)std::snprintf(out, size,
                      "Dry run: %ld user%s read, %ld field%s would change, "
                      "nothing written.",
                      users, users == 1 ? "" : "s", fields,
                      fields == 1 ? "" : "s");
}

// The path of a file of the data directory; false (and `out` empty) when it
// would exceed 79 characters, so that it cannot be opened.
bool DataFilePath(char* out, const char* name) {
  return ComposePath(out, DataPath(), name);
}

// USERS.DAT of the data directory opened with `access`, within the retry
// window; its path in `path`. False when it could not be opened.
bool OpenUsers(DataFile& users_file, int access, char* path) {
  return DataFilePath(path, kUsersFileName) &&
         users_file.OpenFile(path, access) != -1;
}

// The pass's one reused buffer of kBlockBytes: a host memory block, so that
// no memory for it ends the run as the program's own blocks do, given back
// when the pass ends. Null when there was none.
class BlockBuffer {
 public:
  BlockBuffer() : records_(static_cast<char*>(AllocMem(kBlockBytes))) {}
  ~BlockBuffer() { host::FreeParagraphs(records_); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  char* records() const { return records_; }

 private:
  char* records_;
};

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

// USERS.DAT as the last backup copied it. Between the backup and the pass
// nobody is kept from writing it, so the pass compares it with the file it
// holds and copies it again when the board wrote in between.
struct BackedUp {
  bool made = false;
  char path[kPathBufferSize] = {};  // the USERS.DAT it was made of
  host::FileVersion version;
};
BackedUp backed_up;

// Makes USERS.DBK a whole, flushed copy of the open file `source`, from its
// position on; true when it is in place.
bool CopyToBackup(int source) {
  char path[kPathBufferSize];
  host::TempFile copy;
  return DataFilePath(path, kUsersBackupName) &&
         copy.Create(path, source) == 0 && CopyWhole(source, &copy) &&
         copy.Keep() == 0;
}

// False when the backup was made of another state of USERS.DAT than the one
// the pass now holds, and copying the held file anew failed. Nothing to
// compare with (no backup made in this run) is no failure.
bool BackupStillCurrent(DataFile& users_file, const char* path) {
  if (!backed_up.made || std::strcmp(path, backed_up.path) != 0) return true;
  host::FileVersion now;
  if (host::GetFileVersion(users_file.handle, &now) == 0 &&
      now == backed_up.version) {
    return true;
  }
  const bool copied = users_file.Seek(0, 0) == 0 &&
                      CopyToBackup(users_file.handle) &&
                      users_file.Seek(0, 0) == 0;
  if (copied) host::GetFileVersion(users_file.handle, &backed_up.version);
  return copied;
}

}  // namespace

// Morven copies USERS.DAT itself instead of handing a command line built
// from CONFIG.TG to a shell, a stretch at a time, so that a run may stop
// between two stretches and leave the old USERS.DBK.
int Backup() {
  backed_up.made = false;
  DataFile source;
  char path[kPathBufferSize];
  if (!OpenUsers(source, kOpenReadShared, path)) return kBackupUsersNotOpened;
  // The copy of a large board takes a while: show the banner first.
  host::FlushScreen();
  const bool whole =
      host::GetFileVersion(source.handle, &backed_up.version) == 0 &&
      CopyToBackup(source.handle);
  source.Close();
  std::memcpy(backed_up.path, path, sizeof path);
  backed_up.made = whole;
  return whole ? kBackupMade : kBackupFailed;
}

long NumberOfUsers() {
  DataFile users_file;
  char path[kPathBufferSize];
  if (!OpenUsers(users_file, kOpenReadShared, path)) return -1;
  const long length = users_file.Filelength();
  users_file.Close();
  if (length < 0 || length % static_cast<long>(kUserRecordSize) != 0) {
    return -2;
  }
  return length / static_cast<long>(kUserRecordSize);
}

int Correct(long users) {
  DataFile users_file;
  const BlockBuffer buffer;
  if (buffer.records() == nullptr) return 1;

  char path[kPathBufferSize];
  if (!OpenUsers(users_file, kOpenUpdate, path)) return 2;
  if (!BackupStillCurrent(users_file, path)) {
    users_file.Close();
    return host::InterruptSignal() != 0 ? 4 : 5;
  }

  Block block;
  block.records = buffer.records();
  int result = PassOver(users_file, &block, users, /*show_progress=*/true,
                        &WriteBackAndLog);
  // A failed close may be the first word of a failed write.
  if (users_file.Close() != 0) result = 3;
  if (result != 0) return result;

  // The directory comes from CONFIG.TG: an "@" in it is shown as itself.
  ColorPrint out;
  char shown[2 * kConfigPathFieldSize * 2];
  EscapeMarkup(LogPath(), shown, sizeof shown);
  if (LogIntact()) {
    out.Print("@MChanges logged in %sMORVEN.LOG@M", shown);
  } else {
    out.Print("@MWARNING: Changes could not be logged in %sMORVEN.LOG.@M",
              shown);
  }
  out.Print("Done!@M");
  return 0;
}

int DryRun(long users, bool lines_on_screen) {
  DataFile users_file;
  const BlockBuffer buffer;
  if (buffer.records() == nullptr) return 1;

  char path[kPathBufferSize];
  if (!OpenUsers(users_file, kOpenReadShared, path)) return 2;

  Block block;
  block.records = buffer.records();
  block.style = lines_on_screen ? LineStyle::kScreen : LineStyle::kData;
  long fields = 0;
  int printed = 0;  // PrintLines()'s last result
  // Each block's lines go out as they come, unless they are for the screen.
  const auto print = [&](DataFile& file, const Block& read, int n) {
    fields = read.fields;
    const unsigned length = read.LinesOf(n);
    if (lines_on_screen || length == 0) return n;
    printed = PrintLines(file, path, read.lines, length);
    return printed == 0 ? n : 0;
  };
  int result =
      PassOver(users_file, &block, users, /*show_progress=*/true, print);
  if (result == 0 && lines_on_screen) {
    result = ShowLinesBelowTheProgress(users_file, &block, users);
  }
  users_file.Close();
  if (printed == 1) return 5;
  if (printed == 2) return 2;
  if (result != 0) return result;

  char summary[128];
  ComposeSummary(summary, sizeof summary, users, fields);
  ColorPrint out;
  if (lines_on_screen) {
    out.Print("@%c%s@M", 14, summary);
    return 0;
  }
  const std::size_t length = std::strlen(summary);
  summary[length] = '\n';
  if (host::WriteStandardOutput(summary, length + 1, /*wait=*/true) !=
      static_cast<long>(length + 1)) {
    return 5;
  }
  summary[length] = '\0';
  out.Print("@M%s@M", summary);
  return 0;
}
