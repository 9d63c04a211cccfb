// MORVEN.LOG, the run's activity log, and the short messages for the sysop.
#include "activity_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "host/date.h"
#include "morven.h"
#include "telegard.h"

int StartLogging() {
  char path[kPathBufferSize];
  // A path too long to compose is never built, so the log cannot be opened.
  if (!ComposePath(path, LogPath(), kLogFileName)) return 1;
  if (alog.OpenFile(path, kOpenAppendShared, kPermissionWritable) == -1) {
    return 1;
  }

  const host::DosDate date = host::GetDate();
  alog.Writes("%c%c-- Morven Activity Log for %02d/%02d/%d --%c%c%c", 13, 10,
              date.month, date.day, date.year, 13, 10, 10);

  char notice[82];
  (void)std::snprintf(notice, sizeof notice, "Morven was run on %02d/%02d/%d.",
                      date.month, date.day, date.year);
  SendMessage(notice, 1);
  return 0;
}

int SendMessage(const char* text, long user) {
  char path[kPathBufferSize];
  if (!ComposePath(path, DataPath(), kShortMessageFileName)) return 1;
  DataFile messages;
  if (messages.OpenFile(path, kOpenAppendShared, kPermissionWritable) == -1) {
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

  messages.Write(record, sizeof record);
  messages.Close();
  return 0;
}
