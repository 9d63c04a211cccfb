// The program's screen model in tests: bytes put on it, its text read
// back, and the terminals a renderer paints it for.
#pragma once

#include <string>
#include <string_view>

#include "screen/console.h"
#include "screen/renderer.h"
#include "screen/screen.h"

// A colour terminal 80 columns wide, and plain UTF-8 text (a file, a pipe).
inline constexpr host::TerminalOptions kColourTerminal{true, true, true, 80};
inline constexpr host::TerminalOptions kPlainUtf8{false, false, true, 0};

// Puts each byte of `bytes` on `screen`, as the program's Putch() does.
inline void PutBytes(host::PcScreen& screen, std::string_view bytes) {
  for (char c : bytes) screen.Putch(static_cast<unsigned char>(c));
}

// Row `row` of the model from column 0 to its last drawn cell; cells never
// drawn before that read as spaces.
inline std::string ModelRow(int row) {
  std::string text;
  for (int column = 0; column < host::kScreenColumns; ++column) {
    const host::Cell& cell = host::Screen().At(row, column);
    if (!cell.drawn) continue;
    text.resize(column, ' ');
    text += static_cast<char>(cell.glyph);
  }
  return text;
}
