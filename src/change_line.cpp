// The change line of one corrected field, and of one put back.
#include "change_line.h"

#include <charconv>
#include <cstring>

#include "restore_rules.h"
#include "rules.h"

namespace {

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

// The head of a line: `label`, the user's number, ": ", the field's text
// and " -> ".
template <std::size_t N>
char* AppendHead(char* out, const char (&label)[N], long user,
                 const char* field, LineStyle style) {
  out = Append(out, label);
  out = AppendNumber(out, user);
  out = Append(out, ": ");
  out = AppendFieldText(out, field, style);
  return Append(out, " -> ");
}

// The tail of a line: the field's text and the line end of `style`.
char* AppendTail(char* out, const char* field, LineStyle style) {
  out = AppendFieldText(out, field, style);
  return style == LineStyle::kLog ? Append(out, "\r\n") : Append(out, "\n");
}

}  // namespace

char* AppendNumber(char* out, long value) {
  return std::to_chars(out, out + kNumberRoom, value).ptr;
}

char* Append(char* out, const char* text, std::size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

char* CorrectField(long user, char* field, unsigned capacity, LineStyle style,
                   char* out) {
  if (NeedCorrection(field, capacity) != 1) return out;
  out = AppendHead(out, "Processing user #", user, field, style);
  MakeCorrection(field, capacity);
  return AppendTail(out, field, style);
}

char* PutBackField(long user, char* field, const char* backup,
                   unsigned capacity, LineStyle style, char* out) {
  if (!NeedRestoring(field, backup, capacity)) return out;
  out = AppendHead(out, "Restoring user #", user, field, style);
  RestoreField(field, backup, capacity);
  return AppendTail(out, field, style);
}
