// The change line of one corrected field, "Processing user #N: old -> new",
// and of one field an undo puts back, "Restoring user #N: old -> new", as
// the log, a dry run's standard output and the screen take them, and the two
// small text builders they are made with.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

#include "telegard.h"

// Room for any long in decimal, with its sign.
inline constexpr std::size_t kNumberRoom =
    std::numeric_limits<long>::digits10 + 2;

// The longest change line: "Processing user #%ld: %s -> %s" and CR LF, with
// a text the rules correct, which never exceeds its field's capacity. A
// line of a field put back is shorter.
inline constexpr std::size_t kLineRoom =
    17 + kNumberRoom + 2 + 4 + 2 +
    2 * std::size_t{std::max(kAddress1Capacity, kAddress2Capacity)};

// Appends the decimal digits of `value` (with a "-" when negative), as "%ld"
// prints it; returns the end.
char* AppendNumber(char* out, long value);

// Appends the `length` bytes of `text`; returns the end.
char* Append(char* out, const char* text, std::size_t length);

// Appends a literal without its NUL; returns the end.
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

// Corrects the length-prefixed field of `capacity` characters of `user`'s
// record when the rules ask for it, and writes its change line, the bytes
// of "Processing user #%ld: %s -> " and "%s%c%c" (13, 10), at `out` in
// `style` (at most kLineRoom bytes). Returns the end of what was written:
// `out` when the rules leave the field alone.
char* CorrectField(long user, char* field, unsigned capacity, LineStyle style,
                   char* out);

// Puts back the length-prefixed field of `capacity` characters of `user`'s
// record from `backup`, the same field of the record in its backup, when
// NeedRestoring() (restore_rules.h) says so, and writes its line, the bytes
// of "Restoring user #%ld: %s -> %s" (the text now, then the text put back)
// and CR LF, at `out` in `style` (at most kLineRoom bytes). Returns the end
// of what was written: `out` when the field stays as it is.
char* PutBackField(long user, char* field, const char* backup,
                   unsigned capacity, LineStyle style, char* out);
