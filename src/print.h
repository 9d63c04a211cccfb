// ColorPrint: text on the screen with in-band colour markup. A "@" and the
// byte after it form one code:
//   "@@" prints "@"; "@M" breaks the line (LF, then CR); "@B"/"@L" set/clear
//   the bright bit; "@N" returns to the startup attribute; any other byte
//   with a signed value above 7 sets the foreground (b & 15), one below 8
//   (0-7 and 128-255) the background (b & 7). A "@" at the very end takes the
//   terminating NUL as its code: background black.
#pragma once

// The formatted text of Print() holds at most this many bytes.
inline constexpr int kPrintMaxText = 257;

class ColorPrint {
 public:
  // Formats into a 258-byte buffer (text past 257 bytes is cut), then LineOut.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Prints `text` up to its first NUL, carrying out its markup.
  void LineOut(const char* text);
  // Copies `source` to `destination` without its colour and intensity codes;
  // "@@" and "@M" are kept. destination needs strlen(source) + 1 bytes.
  void RemoveColor(const char* source, char* destination);
};

// Copies `text` into `out` (capacity `size`, always NUL-terminated) with every
// "@" doubled, so that text from a file prints as itself and never as markup.
void EscapeMarkup(const char* text, char* out, unsigned size);
