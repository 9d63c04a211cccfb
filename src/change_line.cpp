// The change line of one corrected field.
#include "change_line.h"

#include <charconv>
#include <cstring>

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
  out = Append(out, "Processing user #");
  out = AppendNumber(out, user);
  out = Append(out, ": ");
  out = AppendFieldText(out, field, style);
  out = Append(out, " -> ");
  MakeCorrection(field, capacity);
  out = AppendFieldText(out, field, style);
  return style == LineStyle::kLog ? Append(out, "\r\n") : Append(out, "\n");
}
