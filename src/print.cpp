/*
 * Carries out colour markup on its way to the console. Print formats into a buffer for LineOut,
 * which sends plain runs to the screen and leaves the byte after each "@" to ApplyCode;
 * RemoveColor and EscapeMarkup work on strings alone.
 */
#include "print.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "screen/console.h"

namespace {

// The effect of one markup code byte.
void ApplyCode(unsigned char code) {
  const auto value = static_cast<signed char>(code);
  switch (code) {
    case '@':
      host::Putch('@');
      return;
    case 'B':
      host::HighVideo();
      return;
    case 'L':
      host::LowVideo();
      return;
    case 'M':
      host::Putch(10);
      host::Putch(13);
      return;
    case 'N':
      host::NormVideo();
      return;
    default:
      break;
  }
  // The signed value decides: 200 is -56 here and sets the background, while 'm' (109) sets the
  // foreground.
  if (value > 7) {
    host::TextColor(code);
  } else {
    host::TextBackground(code);
  }
}

}  // namespace

void ColorPrint::Print(const char* format, ...) {
  char buffer[kPrintMaxText + 1];
  va_list args;
  va_start(args, format);
  // A cut between "@" and its code leaves the "@" last, and LineOut then takes the NUL as its
  // code.
  int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) buffer[0] = '\0';
  LineOut(buffer);
}

void ColorPrint::LineOut(const char* text) {
  const char* run = text;
  for (;;) {
    // The text between two codes goes to the screen in one piece.
    const char* end = run;
    while (*end != '\0' && *end != '@') ++end;
    host::PutText(run, static_cast<std::size_t>(end - run));
    if (*end == '\0') break;
    // A "@" at the very end takes the terminating NUL as its code.
    ApplyCode(static_cast<unsigned char>(end[1]));
    // Going on at end + 2 would read past the NUL.
    if (end[1] == '\0') break;
    run = end + 2;
  }
  host::ScreenTick();
}

void ColorPrint::RemoveColor(const char* source, char* destination) {
  for (;;) {
    const char c = *source++;
    if (c == '\0') break;
    if (c != '@') {
      *destination++ = c;
      continue;
    }
    const char code = *source;
    if (code == '\0') break;  // a trailing "@" is dropped
    ++source;
    // Taking codes in pairs keeps the second "@" of "@@B" from starting a code of its own.
    if (code == '@' || code == 'M') {
      *destination++ = '@';
      *destination++ = code;
    }
  }
  *destination = '\0';
}

void EscapeMarkup(const char* text, char* out, unsigned size) {
  if (size == 0) return;
  unsigned used = 0;
  for (; *text != '\0'; ++text) {
    const unsigned need = *text == '@' ? 2 : 1;
    // ">=" keeps a byte for the NUL, and a doubled "@" goes in whole or ends the copy, since half
    // a pair would act as a code.
    if (used + need >= size) break;
    if (*text == '@') out[used++] = '@';
    out[used++] = *text;
  }
  out[used] = '\0';
}
