// MORVEN.LOG, the run's activity log, and the short messages for the sysop.
#include "activity_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/path.h"
#include "print.h"
#include "telegard.h"

DataFile alog;

namespace {

// Why a file of the log or the notices took nothing.
enum class Refusal {
  kNone,
  kNotOpened,        // not opened within the retry window
  kLinkNotFollowed,  // a symbolic link of neither the user nor its
                     // directory's owner (host/file.h)
  kBoardFile,        // USERS.DAT, USERS.DBK, USERS.UBK or CONFIG.TG itself
  kRefused,          // at once, by permission or for want of its
                     // directory (OpenRefusalText())
};

// What became of MORVEN.LOG or SHORTMSG.DAT in this run.
struct Outcome {
  Refusal refusal = Refusal::kNone;
  char path[2 * kConfigPathFieldSize] = {};  // as composed from CONFIG.TG
  char board_file[512] = {};                 // for kBoardFile: the file it is
  char reason[512] = {};                     // for kRefused: why
};

// What the log and the notices keep for the run besides `alog`.
struct LogRun {
  // A write of this run to the log was lost.
  bool log_lost = false;
  // NoteNoLease() or NoteLeaseBypassed() has said its lines.
  bool no_lease_noted = false;
  Outcome log_outcome;
  Outcome messages_outcome;
  int messages_tried = 0;
  int messages_lost = 0;
  // The log's length as the run has made it, once LogLines() has measured
  // it (-1 before).
  long log_length = -1;
};
LogRun run;

// Which of the board's own files the open file `handle` is, into `out`;
// false when it is none of them (or its identity cannot be read). The
// other file the run appends to must not be the one opened either, so that
// neither the short messages' records nor the log's lines take the other's
// bytes: `other` names it (SHORTMSG.DAT for the log, the log for the
// notices; none when null). Where the two names are one file, neither
// takes anything.
bool IsBoardFile(int handle, const char* other, char* out, std::size_t size) {
  host::FileVersion opened;
  if (host::GetFileVersion(handle, &opened) != 0) return false;
  const auto same = [&opened](const char* path) {
    host::FileVersion board;
    return host::GetPathVersion(path, &board) == 0 && board.SameFile(opened);
  };
  for (const char* name : {kUsersFileName, kUsersBackupName, kUndoBackupName}) {
    char path[kPathBufferSize];
    if (ComposePath(path, DataPath(), name) && same(path)) {
      (void)std::snprintf(out, size, "%s", path);
      return true;
    }
  }
  if (other != nullptr && same(other)) {
    (void)std::snprintf(out, size, "%s", other);
    return true;
  }
  if (IsConfigFile(opened)) {
    (void)std::snprintf(out, size, "%s", ConfigFilePath());
    return true;
  }
  return false;
}

// Opens `file` on `path` as the log and the notices are opened (appending,
// created when missing, others kept from writing it), and keeps it only
// when it is none of the board's own files: the run never writes a byte
// into USERS.DAT, its backups USERS.DBK and USERS.UBK, CONFIG.TG, or the
// other file it appends to (`other`), through a link or a second name.
// On false, `outcome` says why and `file` holds nothing.
bool OpenAppending(DataFile& file, const char* path, const char* other,
                   Outcome* outcome) {
  (void)std::snprintf(outcome->path, sizeof outcome->path, "%s", path);
  if (file.OpenFile(path, kOpenAppendShared, kPermissionWritable) == -1) {
    outcome->refusal = host::LastError() == ELOOP ? Refusal::kLinkNotFollowed
                                                  : Refusal::kNotOpened;
    if (const std::string why = OpenRefusalText(path); !why.empty()) {
      outcome->refusal = Refusal::kRefused;
      (void)std::snprintf(outcome->reason, sizeof outcome->reason, "%s",
                          why.c_str());
    }
    return false;
  }
  if (IsBoardFile(file.handle, other, outcome->board_file,
                  sizeof outcome->board_file)) {
    file.Close();
    outcome->refusal = Refusal::kBoardFile;
    return false;
  }
  return true;
}

// The line that says why `outcome`'s file took nothing, for the reasons
// that are its own (the file's name: a link, another file); false for none.
bool ShowRefusal(ColorPrint& out, const Outcome& outcome) {
  // The paths come from CONFIG.TG and the environment: an "@" in them is
  // shown as itself.
  char path[2 * sizeof outcome.path];
  EscapeMarkup(outcome.path, path, sizeof path);
  switch (outcome.refusal) {
    case Refusal::kLinkNotFollowed:
      out.Print(
          "WARNING: %s is a symbolic link that neither this user nor@M"
          "         the owner of its directory made: it was not followed.@M",
          path);
      return true;
    case Refusal::kBoardFile: {
      char board[2 * sizeof outcome.board_file];
      EscapeMarkup(outcome.board_file, board, sizeof board);
      out.Print(
          "WARNING: %s is the same file as %s:@M"
          "         nothing was written to it.@M",
          path, board);
      return true;
    }
    case Refusal::kRefused: {
      char reason[2 * sizeof outcome.reason];
      EscapeMarkup(outcome.reason, reason, sizeof reason);
      out.Print("WARNING: %s was not opened.@M         %s.@M", path, reason);
      return true;
    }
    case Refusal::kNone:
    case Refusal::kNotOpened:
      break;
  }
  return false;
}

// The line under a warning that says why nothing could be opened at
// `dos_path`, when it is on a drive with no directory: "Drive E: has no
// directory: set MORVEN_DRIVE_E"; nothing for any other path.
void ShowUnmappedDrive(ColorPrint& out, const char* dos_path) {
  const std::string variable = host::UnmappedDriveVariable(dos_path);
  if (variable.empty()) return;
  out.Print("         Drive %c: has no directory: set %s@M", dos_path[0],
            variable.c_str());
}

// The warning for the short messages that did not go in, as plain lines
// each ending in "\n" (the path as it is); "" when all went in, and when
// the file was refused for a reason of its own (ShowRefusal()).
std::string NoticeWarning() {
  if (run.messages_lost == 0 ||
      run.messages_outcome.refusal == Refusal::kBoardFile ||
      run.messages_outcome.refusal == Refusal::kLinkNotFollowed) {
    return "";
  }
  char text[3 * sizeof run.messages_outcome.path];
  if (run.messages_lost == run.messages_tried) {
    (void)std::snprintf(text, sizeof text,
                        "WARNING: The short message%s could not be posted in "
                        "%s.\n",
                        run.messages_tried == 1 ? "" : "s",
                        run.messages_outcome.path);
  } else {
    (void)std::snprintf(text, sizeof text,
                        "WARNING: %d of %d short messages could not be posted "
                        "in %s.\n",
                        run.messages_lost, run.messages_tried,
                        run.messages_outcome.path);
  }
  std::string warning = text;
  const std::string variable =
      host::UnmappedDriveVariable(run.messages_outcome.path);
  if (!variable.empty()) {
    warning += "         Drive ";
    warning += run.messages_outcome.path[0];
    warning += ": has no directory: set " + variable + "\n";
  }
  return warning;
}

// What ends the line a run left cut short at the end of the open log at
// `path` (killed while it wrote): "\r\n", "\n" after a lone CR, or "" for a
// log that is empty or ends in a line end, or that cannot be read. The log
// is read through a handle of its own that denies nothing, which the open
// log lets in, and only when that handle is on the same file.
const char* LineEndOwed(const char* path) {
  const int reader = host::Open(path, host::kAccessBinary | host::kAccessRead);
  if (reader == -1) return "";
  host::FileVersion read{}, open{};
  const bool same = host::GetFileVersion(reader, &read) == 0 &&
                    host::GetFileVersion(alog.handle, &open) == 0 &&
                    read.SameFile(open);
  const long length = host::Filelength(reader);
  char last = '\n';
  if (!same || length <= 0 ||
      host::Lseek(reader, length - 1, 0) != length - 1 ||
      host::Read(reader, &last, 1) != 1) {
    last = '\n';
  }
  host::Close(reader);
  if (last == '\n') return "";
  return last == '\r' ? "\n" : "\r\n";
}

}  // namespace

int StartLogging() {
  run = {};
  char path[kPathBufferSize];
  // A path too long to compose is never built, so the log cannot be opened.
  if (!ComposePath(path, LogPath(), kLogFileName)) {
    run.log_outcome.refusal = Refusal::kNotOpened;
    return 1;
  }
  // Nothing of the run goes in before its header: a run that ends before it
  // is written (memory run out) leaves the log as it was.
  run.log_lost = true;
  char messages_path[kPathBufferSize];
  const bool messages_named =
      ComposePath(messages_path, DataPath(), kShortMessageFileName);
  if (!OpenAppending(alog, path, messages_named ? messages_path : nullptr,
                     &run.log_outcome)) {
    return 1;
  }

  // A line a killed run left cut short is ended first, in the same write as
  // the header, so that the header starts a line of its own.
  const char* const line_end = LineEndOwed(path);
  run.log_lost = false;
  const host::DosDate date = host::GetDate();
  LogFormat("%s%c%c-- Morven Activity Log for %02d/%02d/%d --%c%c%c", line_end,
            13, 10, date.month, date.day, date.year, 13, 10, 10);

  char notice[82];
  (void)std::snprintf(notice, sizeof notice, "Morven was run on %02d/%02d/%d.",
                      date.month, date.day, date.year);
  SendMessage(notice, 1);
  return 0;
}

void LogText(const char* text, unsigned length) {
  if (alog.handle == -1 || run.log_lost) return;
  if (alog.Append(text, length) == -1) {
    run.log_lost = true;
  } else if (run.log_length != -1) {
    run.log_length += length;
  }
}

void LogLines(const char* lines, unsigned length) {
  if (alog.handle == -1 || run.log_lost) return;
  // Nobody else writes the log while the run holds it: its length is
  // measured once and then counted, not measured before every block.
  if (run.log_length == -1) run.log_length = alog.Filelength();
  const long before = run.log_length;
  if (alog.Append(lines, length) != -1) {
    if (before != -1) run.log_length += length;
    return;
  }
  // Line by line from where the log was: only when it was cut back there.
  if (before == -1 || alog.Filelength() != before) {
    run.log_lost = true;
    return;
  }
  const char* const end = lines + length;
  for (const char* line = lines; line < end && !run.log_lost;) {
    const void* lf =
        std::memchr(line, '\n', static_cast<std::size_t>(end - line));
    const char* next = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
    LogText(line, static_cast<unsigned>(next - line));
    line = next;
  }
}

void LogFormat(const char* format, ...) {
  char text[kWritesMaxText + 1];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;  // a format the library refuses writes nothing
  LogText(text, static_cast<unsigned>(std::strlen(text)));
}

bool LogIntact() { return alog.handle != -1 && !run.log_lost; }

bool LogLost() { return alog.handle != -1 && run.log_lost; }

bool FlushLog() {
  if (alog.handle != -1 && !run.log_lost && alog.Flush() != 0)
    run.log_lost = true;
  return LogIntact();
}

void ShowLogWarning() {
  char shown[2 * kConfigPathFieldSize * 2];
  EscapeMarkup(LogPath(), shown, sizeof shown);
  ColorPrint out;
  out.Print("WARNING: Changes could not be logged in %sMORVEN.LOG.@M", shown);
  ShowUnmappedDrive(out, LogPath());
}

bool LogNotOpened() { return run.log_outcome.refusal == Refusal::kNotOpened; }

void NoteNoLease(int error) {
  if (run.no_lease_noted) return;
  run.no_lease_noted = true;
  char why[48];
  if (error == EACCES) {
    (void)std::snprintf(why, sizeof why,
                        "the user Morven runs as does not own it");
  } else if (error == EINVAL) {
    (void)std::snprintf(why, sizeof why, "its file system has no leases");
  } else {
    (void)std::snprintf(why, sizeof why, "error %d", error);
  }
  constexpr char kMeaning[] =
      "         A board that takes no file locks, as under DOSBox, is not "
      "kept out.";
  LogFormat("WARNING: No file lease on USERS.DAT: %s.%c%c%s%c%c", why, 13, 10,
            kMeaning, 13, 10);
  ColorPrint out;
  out.Print("WARNING: No file lease on USERS.DAT: %s.@M%s@M", why, kMeaning);
}

void NoteLeaseBypassed(const char* file_system) {
  if (run.no_lease_noted) return;
  run.no_lease_noted = true;
  constexpr char kMeaning[] =
      "         A board that opens it other than through the mount is not "
      "kept out.";
  const char* const article =
      std::strchr("AEIOUaeiou", file_system[0]) != nullptr ? "an" : "a";
  LogFormat(
      "WARNING: No file lease on USERS.DAT that every open meets: %s %s "
      "mount.%c%c%s%c%c",
      article, file_system, 13, 10, kMeaning, 13, 10);
  ColorPrint out;
  out.Print(
      "WARNING: No file lease on USERS.DAT that every open meets: %s %s "
      "mount.@M%s@M",
      article, file_system, kMeaning);
}

void StopLogging() {
  alog.Close();
  run.log_lost = false;
  run.log_length = -1;
  run.no_lease_noted = false;
}

void ResetLogging() {
  if (alog.handle != -1) alog.Close();
  run = {};
}

int SendMessage(const char* text, long user) {
  ++run.messages_tried;
  char path[kPathBufferSize];
  DataFile messages;
  if (!ComposePath(path, DataPath(), kShortMessageFileName)) {
    // Too long to be opened; still named in full.
    (void)std::snprintf(run.messages_outcome.path,
                        sizeof run.messages_outcome.path, "%s%s", DataPath(),
                        kShortMessageFileName);
    run.messages_outcome.refusal = Refusal::kNotOpened;
    ++run.messages_lost;
    return 1;
  }
  char log_path[kPathBufferSize];
  const bool log_named = ComposePath(log_path, LogPath(), kLogFileName);
  if (!OpenAppending(messages, path, log_named ? log_path : nullptr,
                     &run.messages_outcome)) {
    ++run.messages_lost;
    return 1;
  }

  // Every byte not set below is zero: the unused text area, the tail of the
  // board's text field (155-159) and its internal id (160-164).
  unsigned char record[kShortMessageSize] = {};
  const auto number = static_cast<uint32_t>(user);
  for (int i = 0; i < 4; ++i) {
    record[kShortMessageUserOffset + i] =
        static_cast<unsigned char>(number >> (8 * i));
  }
  // The area holds 150 characters; a longer text is cut there, and the
  // length byte never counts past the area.
  std::size_t length = std::strlen(text);
  if (length > kShortMessageTextCapacity) length = kShortMessageTextCapacity;
  // A counted text, not a NUL-terminated one: the length byte ends it.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(record + kShortMessageTextOffset, text, length);
  record[kShortMessageLengthOffset] = static_cast<unsigned char>(length);

  if (messages.Append(record, sizeof record) == -1) ++run.messages_lost;
  messages.Close();
  return 0;
}

void ShowNoticeWarnings() {
  ColorPrint out;
  ShowRefusal(out, run.log_outcome);
  if (run.messages_lost == 0 || ShowRefusal(out, run.messages_outcome)) return;
  // Line by line: the path comes from CONFIG.TG, and an "@" in it is shown
  // as itself.
  const std::string warning = NoticeWarning();
  for (std::size_t at = 0; at < warning.size();) {
    const std::size_t end = warning.find('\n', at);
    const std::string line = warning.substr(at, end - at);
    char shown[2 * sizeof run.messages_outcome.path * 3];
    EscapeMarkup(line.c_str(), shown, sizeof shown);
    out.Print("%s@M", shown);
    at = end + 1;
  }
}

void LogNoticeWarnings() {
  const std::string warning = NoticeWarning();
  for (std::size_t at = 0; at < warning.size();) {
    const std::size_t end = warning.find('\n', at);
    LogFormat("%s%c%c", warning.substr(at, end - at).c_str(), 13, 10);
    at = end + 1;
  }
}
