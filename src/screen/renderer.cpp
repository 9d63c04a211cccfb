#include "screen/renderer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "screen/terminal.h"

namespace host {
namespace {

// The host's SGR state when it shows the terminal's own default colours;
// bit 7 added for blink. Any other state is the attribute byte itself.
constexpr int kPenDefault = 0x100;

// A notice in yellow on black, as the program's own texts are.
constexpr uint8_t kNoticeAttribute = 0x0E;

// Large enough that a screenful of rows is one write, small enough that a
// long run of lines reaches the terminal as it goes.
constexpr std::size_t kWriteOutAt = std::size_t{16} * 1024;

// ANSI colour number of each PC colour 0-7 (PC is BGR-ordered, ANSI RGB).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC screen font's glyph of each byte (code page 437); byte 0 is a blank.
// clang-format off
constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

void AppendGlyphTo(std::string& out, uint8_t glyph, bool utf8) {
  if (!utf8) {
    if (glyph == 0) {
      out += ' ';
    } else {
      out += (glyph >= 0x20 && glyph < 0x7F) ? static_cast<char>(glyph) : '?';
    }
    return;
  }
  const char16_t code = kGlyphs[glyph];
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Whether `text` starts with `prefix` (upper-case ASCII) but for ASCII case.
bool StartsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    const char c = (*text >= 'a' && *text <= 'z')
                       ? static_cast<char>(*text - 'a' + 'A')
                       : *text;
    if (c != *prefix) return false;
  }
  return true;
}

}  // namespace

char16_t GlyphOf(uint8_t byte) { return kGlyphs[byte]; }

bool NamesUtf8(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (StartsWithIgnoringCase(p, "UTF-8") ||
        StartsWithIgnoringCase(p, "UTF8")) {
      return true;
    }
  }
  return false;
}

TerminalRenderer::TerminalRenderer(PcScreen& screen, int fd,
                                   TerminalOptions options)
    : screen_(screen), fd_(fd), options_(options) {
  screen_.SetListener(this);
}

TerminalRenderer::TerminalRenderer(PcScreen& screen, std::string* out,
                                   TerminalOptions options)
    : screen_(screen), out_(out), options_(options) {
  screen_.SetListener(this);
}

TerminalRenderer::~TerminalRenderer() {
  if (!closed_) screen_.SetListener(nullptr);
}

void TerminalRenderer::Paint() {
  if (closed_) return;
  // A sink that has not yet taken all of an earlier paint is full: this one
  // is skipped, and a later paint shows the screen as it is by then.
  WriteOut(false);
  if (!buffer_.empty() || notice_shown_) return;
  // A plain line is written once it is final.
  if (options_.terminal) PaintCursorRow();
  // Between paints the terminal is in its own colours: a program stopped
  // by a signal leaves no colour behind for the shell.
  DefaultPen();
  WriteOut(false);
}

void TerminalRenderer::Close() {
  if (closed_) return;
  HideNotice();
  PaintCursorRow();
  // Sent whatever the pen is thought to be: another program run meanwhile
  // may have written colours of its own.
  if (options_.colour) {
    buffer_ += "\x1b[0m";
    pen_ = kPenDefault;
  }
  WriteOut(true);
  buffer_.clear();  // what a wait cut short by a signal could not write
  screen_.SetListener(nullptr);
  closed_ = true;
}

void TerminalRenderer::PaintCursorRow() {
  PaintRow(screen_.CursorRow());
  if (options_.terminal) MoveToColumn(screen_.CursorColumn(), true);
}

void TerminalRenderer::ShowNotice(const std::string& text) {
  if (closed_ || !options_.terminal) return;
  if (!notice_shown_) {
    PaintCursorRow();
    DefaultPen();
    // Below the row's last host line.
    for (; host_line_ < row_lines_; ++host_line_) buffer_ += '\n';
    notice_shown_ = true;
  }
  // From the start of the notice's first line, where the cursor is kept:
  // the one shown before, and nothing else, is below it.
  DefaultPen();
  buffer_ += "\r\x1b[J";
  // Wrapped as a row is, never cut: the line is there for its host path,
  // which comes last. Lines are begun in the default colours, so that a
  // line the host scrolls in is not filled with the notice's background.
  const int width = Width();
  int column = 0;
  int lines = 1;
  for (const char c : text) {
    if (column == width) {
      DefaultPen();
      buffer_ += "\r\n";
      column = 0;
      ++lines;
    }
    SetPen(kNoticeAttribute);
    buffer_ += c >= 0x20 && c < 0x7F ? c : '?';
    ++column;
  }
  DefaultPen();
  // The cursor waits at the start of the first line: what the terminal
  // echoes meanwhile (a "^C") lands on the notice, which goes with it, and
  // never makes the terminal wrap onto a line of its own.
  if (lines > 1) buffer_ += "\x1b[" + std::to_string(lines - 1) + 'A';
  buffer_ += '\r';
  host_column_ = -1;
  WriteOut(false);
}

void TerminalRenderer::HideNotice() {
  if (!notice_shown_) return;
  buffer_ += "\r\x1b[J";
  notice_shown_ = false;
  // The host cursor is a line below the row's: MoveToColumn goes back up.
  host_column_ = 0;
  PaintCursorRow();
  DefaultPen();
  WriteOut(false);
}

void TerminalRenderer::Repaint() {
  if (closed_ || !options_.terminal) return;
  HideNotice();
  DefaultPen();
  MoveToColumn(0);
  buffer_ += "\r\x1b[J";
  std::fill(std::begin(shown_), std::end(shown_), Cell{});
  host_column_ = 0;
  host_line_ = 0;
  row_lines_ = 1;
}

void TerminalRenderer::OnLeaveRow(int row, bool wrapped) {
  if (closed_) return;
  HideNotice();
  PaintRow(row);
  DefaultPen();
  if (!options_.terminal) {
    // A wrapped row's text goes on in the line the next row starts.
    if (!wrapped) buffer_ += '\n';
    if (buffer_.size() >= kWriteOutAt) WriteOut(false);
    return;
  }
  // From the row's last host line, so that the next row starts below all
  // of it.
  for (; host_line_ < row_lines_; ++host_line_) buffer_ += '\n';
  std::fill(std::begin(shown_), std::end(shown_), Cell{});
  host_column_ = -1;  // column 0, or kept where "\n" is not turned into CR LF
  host_line_ = 0;
  row_lines_ = 1;
  if (buffer_.size() >= kWriteOutAt) WriteOut(false);
}

void TerminalRenderer::OnBell() {
  if (closed_ || !options_.terminal) return;
  HideNotice();
  PaintRow(screen_.CursorRow());
  buffer_ += '\a';
}

void TerminalRenderer::PaintRow(int row) {
  if (options_.terminal) {
    PaintRowOnTerminal(row);
  } else {
    PaintRowPlain(row);
  }
}

void TerminalRenderer::PaintRowOnTerminal(int row) {
  for (int column = 0; column < kScreenColumns; ++column) {
    const Cell& cell = screen_.At(row, column);
    Cell& shown = shown_[column];
    if (!cell.drawn) continue;
    if (shown.drawn && shown.glyph == cell.glyph &&
        (shown.attribute == cell.attribute || !options_.colour)) {
      continue;
    }
    MoveToColumn(column);
    SetPen(cell.attribute);
    AppendGlyphTo(buffer_, cell.glyph, options_.utf8);
    shown = cell;
    // Past the host's last column the terminal waits to wrap; MoveToColumn
    // never aims there, so it starts again from "\r".
    host_column_ = column % Width() + 1;
  }
}

// Called once for each row, when it is final: its text up to its last
// drawn cell.
void TerminalRenderer::PaintRowPlain(int row) {
  int end = 0;
  for (int column = 0; column < kScreenColumns; ++column) {
    if (screen_.At(row, column).drawn) end = column + 1;
  }
  for (int column = 0; column < end; ++column) {
    const Cell& cell = screen_.At(row, column);
    AppendGlyphTo(buffer_, cell.drawn ? cell.glyph : ' ', options_.utf8);
  }
}

void TerminalRenderer::MoveToColumn(int column, bool parking) {
  const int width = Width();
  int line = column / width;
  column %= width;
  if (parking && line >= row_lines_) {
    // At the end of the last line: where the host waits to wrap, after a
    // glyph in its last column, or on that column.
    line = row_lines_ - 1;
    if (host_line_ == line && host_column_ == width) return;
    column = width - 1;
  }
  if (line < host_line_) {
    buffer_ += "\x1b[";
    if (host_line_ - line > 1) buffer_ += std::to_string(host_line_ - line);
    buffer_ += 'A';
  }
  if (line > host_line_) {
    buffer_.append(static_cast<std::size_t>(line - host_line_), '\n');
    host_column_ = -1;  // column 0, or kept where "\n" is not CR LF
  }
  host_line_ = line;
  row_lines_ = std::max(row_lines_, line + 1);
  if (host_column_ == column) return;
  if (host_column_ < 0 || host_column_ > column) {
    buffer_ += '\r';
    host_column_ = 0;
  }
  const int right = column - host_column_;
  if (right > 0) {
    buffer_ += "\x1b[";
    if (right > 1) buffer_ += std::to_string(right);
    buffer_ += 'C';
  }
  host_column_ = column;
}

void TerminalRenderer::SetPen(uint8_t attribute) {
  if (!options_.colour) return;
  const bool blink = (attribute & 0x80) != 0;
  const bool startup_colours = (attribute & 0x7F) == screen_.StartupAttribute();
  const int pen =
      startup_colours ? (kPenDefault | (attribute & 0x80)) : attribute;
  if (pen == pen_) return;
  buffer_ += "\x1b[0";
  if (!startup_colours) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    buffer_ += ';';
    buffer_ += std::to_string((foreground & 8 ? 90 : 30) +
                              kAnsiColour[foreground & 7]);
    buffer_ += ';';
    buffer_ += std::to_string(40 + kAnsiColour[background]);
  }
  if (blink) buffer_ += ";5";
  buffer_ += 'm';
  pen_ = pen;
}

void TerminalRenderer::DefaultPen() {
  if (!options_.colour || pen_ == kPenDefault) return;
  buffer_ += "\x1b[0m";
  pen_ = kPenDefault;
}

void TerminalRenderer::WriteOut(bool wait) {
  if (buffer_.empty()) return;
  if (out_ != nullptr) {
    *out_ += buffer_;
    buffer_.clear();
  } else if (fd_ >= 0) {
    buffer_.erase(0, WriteToTerminal(fd_, buffer_, wait));
  } else {
    buffer_.clear();
  }
}

int TerminalRenderer::Width() const {
  return options_.columns > 0 ? options_.columns : kScreenColumns;
}

TerminalOptions ChooseTerminalOptions(bool is_terminal, const char* term,
                                      const char* no_color, bool utf8,
                                      int columns) {
  TerminalOptions options;
  options.utf8 = utf8;
  const bool dumb = term != nullptr && std::strcmp(term, "dumb") == 0;
  const bool no_colour = no_color != nullptr && no_color[0] != '\0';
  options.terminal = is_terminal && !dumb && !no_colour;
  options.colour = options.terminal;
  options.columns = options.terminal ? columns : 0;
  return options;
}

bool EnvironmentSaysUtf8(const char* lc_all, const char* lc_ctype,
                         const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value != nullptr && value[0] != '\0') return NamesUtf8(value);
  }
  return false;
}

}  // namespace host
