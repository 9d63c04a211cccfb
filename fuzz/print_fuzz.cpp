// Prints arbitrary bytes through ColorPrint::LineOut onto the screen model
// and its renderer, and aborts when the result differs from what the markup
// and the screen's contracts (print.h, host/screen.h) say, or when the
// renderer's output breaks its promises (host/terminal.h).
//
// Input: the first byte chooses the renderer's options (bit 0 terminal,
// bit 1 colour, bit 2 UTF-8, bits 3-5 the host's width); the rest is text,
// one LineOut per NUL-separated piece, each followed by a paint.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/testing.h"
#include "print.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/terminal.h"

namespace {

using host::kScreenColumns;
using host::kScreenRows;

void Require(bool holds) {
  if (!holds) std::abort();
}

// The screen as the contracts describe it, written out independently of
// PcScreen: what the model must hold after the same text.
struct ExpectedScreen {
  host::Cell cells[kScreenRows][kScreenColumns];
  int row = 0;
  int column = 0;
  uint8_t attribute = host::kDefaultAttribute;
  long bells = 0;
  long line_feeds = 0;
  long wraps = 0;  // of those, rows left by a wrap at the 80th column

  void LineFeed() {
    ++line_feeds;
    if (row < kScreenRows - 1) {
      ++row;
      return;
    }
    for (int r = 1; r < kScreenRows; ++r) {
      std::copy(std::begin(cells[r]), std::end(cells[r]),
                std::begin(cells[r - 1]));
    }
    for (auto& cell : cells[kScreenRows - 1]) cell = {' ', attribute, false};
  }

  void Put(uint8_t byte) {
    switch (byte) {
      case 7:
        ++bells;
        return;
      case 8:
        if (column > 0) --column;
        return;
      case 10:
        LineFeed();
        return;
      case 13:
        column = 0;
        return;
      default:
        cells[row][column] = {byte, attribute, true};
        if (++column == kScreenColumns) {
          column = 0;
          ++wraps;
          LineFeed();
        }
    }
  }

  // One markup code: the byte after a "@" (0 for a "@" at the very end).
  void Code(uint8_t code) {
    switch (code) {
      case '@':
        Put('@');
        return;
      case 'M':
        Put(10);
        Put(13);
        return;
      case 'B':
        attribute |= 0x08;
        return;
      case 'L':
        attribute &= 0xF7;
        return;
      case 'N':
        attribute = host::kDefaultAttribute;
        return;
      default:
        break;
    }
    if (code > 7 && code < 128) {
      attribute = static_cast<uint8_t>((attribute & 0x70) | (code & 0x0F));
    } else {
      attribute = static_cast<uint8_t>((attribute & 0x8F) | ((code & 7) << 4));
    }
  }

  void LineOut(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<uint8_t>(text[i]);
      if (byte != '@') {
        Put(byte);
      } else {
        ++i;
        Code(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
      }
    }
  }
};

void RequireModelIs(const ExpectedScreen& expected) {
  const host::PcScreen& screen = host::Screen();
  Require(screen.CursorRow() >= 0 && screen.CursorRow() < kScreenRows);
  Require(screen.CursorColumn() >= 0 && screen.CursorColumn() < kScreenColumns);
  Require(screen.CursorRow() == expected.row);
  Require(screen.CursorColumn() == expected.column);
  Require(screen.Attribute() == expected.attribute);
  // Nothing in the markup sets the blink bit.
  Require((screen.Attribute() & 0x80) == 0);
  Require(screen.StartupAttribute() == host::kDefaultAttribute);
  Require(screen.Bells() == expected.bells);
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      const host::Cell& cell = screen.At(row, column);
      const host::Cell& want = expected.cells[row][column];
      Require(cell.drawn == want.drawn);
      Require(cell.glyph == want.glyph);
      Require(cell.attribute == want.attribute);
    }
  }
}

// The length of the UTF-8 sequence of 1 to 3 bytes at out[i], or 0 when it
// is malformed, overlong or a C1 control.
std::size_t Utf8Length(const std::string& out, std::size_t i) {
  const auto lead = static_cast<uint8_t>(out[i]);
  std::size_t n = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    n = 1;
    code = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3;
    code = lead & 0x0F;
  }
  if (n == 0 || i + n > out.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto next = static_cast<uint8_t>(out[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const char32_t least[4] = {0, 0, 0x80, 0x800};
  if (code < least[n] || (code >= 0x80 && code < 0xA0)) return 0;
  return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the renderer wrote: text, "\r", "\n", and on a terminal BEL and the
// CSI sequences it uses (SGR, cursor forward, and cursor up within a row
// wrapped on a terminal narrower than the screen) and nothing else; every
// left row ends in "\n", one for each host line it takes there (at most
// the 80 columns over the width, rounded up), or with no terminal one
// "\n" for each row left by a line break; with colours the last bytes are
// SGR 0.
void RequireOutputKeepsItsPromises(const std::string& out,
                                   const host::TerminalOptions& options,
                                   const ExpectedScreen& expected) {
  long line_feeds = 0;
  long lines_up = 0;
  long bells = 0;
  const int width = options.columns > 0 ? options.columns : kScreenColumns;
  const long row_lines =
      width >= kScreenColumns ? 1 : (kScreenColumns + width - 1) / width;
  for (std::size_t i = 0; i < out.size();) {
    const auto byte = static_cast<uint8_t>(out[i]);
    if (byte == '\n' || byte == '\r') {
      line_feeds += byte == '\n';
      ++i;
    } else if (byte == '\a') {
      Require(options.terminal);
      ++bells;
      ++i;
    } else if (byte == 0x1B) {
      Require(options.terminal);
      Require(i + 1 < out.size() && out[i + 1] == '[');
      std::size_t end = i + 2;
      while (end < out.size() && (IsDigit(out[end]) || out[end] == ';')) {
        ++end;
      }
      Require(end < out.size());
      if (out[end] == 'A') {
        Require(row_lines > 1);
        const std::string count = out.substr(i + 2, end - i - 2);
        lines_up += count.empty() ? 1 : std::stol(count);
      } else {
        Require(out[end] == 'C' || (out[end] == 'm' && options.colour));
      }
      i = end + 1;
    } else {
      Require(byte >= 0x20 && byte != 0x7F);
      if (!options.utf8) {
        Require(byte < 0x7F);
        ++i;
      } else {
        const std::size_t n = Utf8Length(out, i);
        Require(n > 0);
        i += n;
      }
    }
  }
  // Down less up: on a terminal, the host lines of every row left, then
  // those the cursor went down within the last row; elsewhere one line for
  // each row left by a line feed, a wrapped row going on in the same line.
  const long net = line_feeds - lines_up;
  if (options.terminal) {
    Require(net >= expected.line_feeds);
    Require(net <= expected.line_feeds * row_lines + row_lines - 1);
  } else {
    Require(lines_up == 0);
    Require(net >= expected.line_feeds - expected.wraps);
    Require(net <= expected.line_feeds - expected.wraps + 1);
  }
  Require(bells == (options.terminal ? expected.bells : 0));
  if (options.colour) Require(out.ends_with("\x1b[0m"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  static constexpr int kWidths[8] = {0, 1, 2, 40, 79, 80, 81, 132};
  host::TerminalOptions options;
  options.terminal = (data[0] & 1) != 0;
  options.colour = options.terminal && (data[0] & 2) != 0;
  options.utf8 = (data[0] & 4) != 0;
  options.columns = kWidths[(data[0] >> 3) & 7];

  static std::string out;
  out.clear();
  host::ResetScreen(&out, options);
  ColorPrint print;
  ExpectedScreen expected;

  // Each piece in a heap block of its own, so that ASan sees a read past
  // its terminating NUL.
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  for (std::size_t start = 0; start <= length;) {
    const char* stop =
        static_cast<const char*>(std::memchr(text + start, 0, length - start));
    const std::size_t end = stop != nullptr ? stop - text : length;
    const std::string piece(text + start, end - start);
    std::vector<char> block(piece.begin(), piece.end());
    block.push_back('\0');
    print.LineOut(block.data());
    host::FlushScreen();
    expected.LineOut(piece);
    RequireModelIs(expected);
    start = end + 1;
  }
  host::CloseScreen();
  RequireOutputKeepsItsPromises(out, options, expected);
  return 0;
}
