// Drives ColorPrint::RemoveColor on arbitrary text and aborts when one of its
// promises breaks: the copy is no longer than the source, holds no colour or
// intensity code (only "@@" and "@M" are left), is its own colourless copy,
// and prints the same glyphs and line breaks as the source.
//
// Input: the text, up to its first NUL. Source and destination are heap
// blocks of exactly strlen(source) + 1 bytes, so AddressSanitizer reports a
// read or write past either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/testing.h"
#include "print.h"
#include "screen/console.h"
#include "screen/screen.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

// Every "@" starts "@@" or "@M".
bool HasNoColourCode(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text != '@') continue;
    ++text;
    if (*text != '@' && *text != 'M') return false;
  }
  return true;
}

// The screen after printing `text` on a blank one.
host::PcScreen Printed(const char* text) {
  host::ResetScreen();
  ColorPrint().LineOut(text);
  host::PcScreen screen = host::Screen();
  screen.SetListener(nullptr);
  return screen;
}

// The same glyphs in the same cells, the cursor in the same place, the same
// bells; attributes aside.
bool SameGlyphs(const host::PcScreen& a, const host::PcScreen& b) {
  if (a.CursorRow() != b.CursorRow() || a.CursorColumn() != b.CursorColumn() ||
      a.Bells() != b.Bells()) {
    return false;
  }
  for (int row = 0; row < host::kScreenRows; ++row) {
    for (int column = 0; column < host::kScreenColumns; ++column) {
      const host::Cell& x = a.At(row, column);
      const host::Cell& y = b.At(row, column);
      if (x.drawn != y.drawn || x.glyph != y.glyph) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(bytes, '\0', size);
  const std::size_t length =
      nul != nullptr ? static_cast<const char*>(nul) - bytes : size;
  std::vector<char> source(bytes, bytes + length);
  source.push_back('\0');
  std::vector<char> copy(length + 1, '\x55');
  ColorPrint print;
  print.RemoveColor(source.data(), copy.data());

  Require(std::memchr(copy.data(), '\0', copy.size()) != nullptr);
  const std::size_t copied = std::strlen(copy.data());
  Require(copied <= length);
  Require(HasNoColourCode(copy.data()));

  std::vector<char> again(copied + 1, '\x55');
  print.RemoveColor(copy.data(), again.data());
  Require(std::strcmp(again.data(), copy.data()) == 0);

  Require(SameGlyphs(Printed(source.data()), Printed(copy.data())));
  return 0;
}
