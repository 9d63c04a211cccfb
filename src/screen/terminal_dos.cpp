// The screen on DOS: the renderer's output shown on the PC text screen
// itself, cell by cell in video memory with the PC's own attributes, with no
// escape sequence reaching DOS (which has no terminal to read them); and
// plain text, in the PC's own bytes, where the screen's standard handle is
// redirected to a file or a device other than the console.
#include <dpmi.h>
#include <io.h>
#include <pc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screen/terminal.h"

namespace host {
namespace {

// The renderer's subset of a terminal's controls, read back into cells:
// "\r", "\n", BEL, CSI n A (up), CSI n C (right), CSI K (erase to the end
// of the line) and SGR (0, 30-37, 90-97, 40-47, 5); glyphs in UTF-8.
class PcConsole {
 public:
  void Start() {
    columns_ = ScreenCols();
    rows_ = ScreenRows();
    ScreenGetCursor(&row_, &column_);
    int glyph = 0;
    int attribute = 0;
    ScreenGetChar(&glyph, &attribute, column_, row_);
    normal_ = attribute & 0x7F ? attribute & 0x7F : 0x07;
    attribute_ = normal_;
  }

  int Columns() const { return columns_; }

  // DOS's own console output (another program's, or standard output's
  // lines on the same screen) moves the BIOS's cursor: text goes on from
  // where it is.
  void Take(const std::string& data) {
    int row = 0;
    int column = 0;
    ScreenGetCursor(&row, &column);
    if (row != row_ || column != column_) {
      row_ = row;
      column_ = column;
      wrap_ = false;
    }
    for (const char c : data) Byte(static_cast<unsigned char>(c));
    ScreenSetCursor(row_, column_);
  }

 private:
  enum class State { kText, kEscape, kControl };

  void Byte(unsigned char c) {
    switch (state_) {
      case State::kEscape:
        state_ = c == '[' ? State::kControl : State::kText;
        parameters_.clear();
        return;
      case State::kControl:
        if ((c >= '0' && c <= '9') || c == ';') {
          parameters_ += static_cast<char>(c);
        } else {
          Control(c);
          state_ = State::kText;
        }
        return;
      case State::kText:
        break;
    }
    if (pending_ > 0) {
      if ((c & 0xC0) == 0x80) {
        code_ = (code_ << 6) | (c & 0x3F);
        if (--pending_ == 0) Glyph(ByteOf(code_));
        return;
      }
      pending_ = 0;  // a character cut short
    }
    if (c >= 0xE0) {
      code_ = c & 0x0F;
      pending_ = 2;
    } else if (c >= 0xC0) {
      code_ = c & 0x1F;
      pending_ = 1;
    } else if (c == 0x1B) {
      state_ = State::kEscape;
    } else if (c == '\r') {
      column_ = 0;
      wrap_ = false;
    } else if (c == '\n') {
      LineFeed();
    } else if (c == '\a') {
      Bell();
    } else if (c >= 0x20 && c < 0x80) {
      Glyph(c);
    }
  }

  // The count of a CSI sequence; 1 when none is given.
  int Count() const {
    const int n = std::atoi(parameters_.c_str());
    return n > 0 ? n : 1;
  }

  void Control(unsigned char final) {
    switch (final) {
      case 'A':
        row_ = row_ - Count() < 0 ? 0 : row_ - Count();
        wrap_ = false;
        break;
      case 'C':
        column_ =
            column_ + Count() >= columns_ ? columns_ - 1 : column_ + Count();
        wrap_ = false;
        break;
      case 'K':
        for (int column = column_; column < columns_; ++column) {
          ScreenPutChar(' ', normal_, column, row_);
        }
        break;
      case 'm':
        Pen();
        break;
      default:
        break;
    }
  }

  // PC colours are BGR-ordered, ANSI's RGB: the same swap either way.
  static int PcColour(int ansi) {
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kPc[ansi & 7];
  }

  void Pen() {
    const char* at = parameters_.c_str();
    for (;;) {
      const int n = std::atoi(at);
      if (n == 0) {
        attribute_ = normal_;
      } else if (n == 5) {
        attribute_ |= 0x80;
      } else if (n >= 30 && n <= 37) {
        attribute_ = (attribute_ & 0xF0) | PcColour(n - 30);
      } else if (n >= 90 && n <= 97) {
        attribute_ = (attribute_ & 0xF0) | 8 | PcColour(n - 90);
      } else if (n >= 40 && n <= 47) {
        attribute_ = (attribute_ & 0x8F) | (PcColour(n - 40) << 4);
      }
      at = std::strchr(at, ';');
      if (at == nullptr) return;
      ++at;
    }
  }

  // The PC's byte for a glyph of code page 437 ('?' for another).
  static unsigned char ByteOf(unsigned code) {
    if (code >= 0x20 && code < 0x7F) return static_cast<unsigned char>(code);
    for (int byte = 1; byte < 256; ++byte) {
      if (GlyphOf(static_cast<uint8_t>(byte)) == code) {
        return static_cast<unsigned char>(byte);
      }
    }
    return '?';
  }

  // Into the cell under the cursor; past the last column the cursor waits
  // to wrap, as a terminal's does.
  void Glyph(unsigned char byte) {
    if (wrap_) {
      column_ = 0;
      LineFeed();
    }
    ScreenPutChar(byte, attribute_, column_, row_);
    if (column_ + 1 < columns_) {
      ++column_;
    } else {
      wrap_ = true;
    }
  }

  void LineFeed() {
    wrap_ = false;
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    // The screen scrolls up a line, the new one blank.
    std::string cells(static_cast<std::size_t>(rows_ * columns_ * 2), '\0');
    ScreenRetrieve(cells.data());
    const std::size_t line = static_cast<std::size_t>(columns_) * 2;
    cells.erase(0, line);
    for (int column = 0; column < columns_; ++column) {
      cells += ' ';
      cells += static_cast<char>(normal_);
    }
    ScreenUpdate(cells.data());
  }

  // The BIOS's bell (INT 10h teletype output of BEL), which moves no cursor.
  static void Bell() {
    __dpmi_regs regs{};
    regs.h.ah = 0x0E;
    regs.h.al = 0x07;
    __dpmi_int(0x10, &regs);
  }

  int columns_ = 80;
  int rows_ = 25;
  int row_ = 0;
  int column_ = 0;
  bool wrap_ = false;
  int normal_ = 0x07;
  int attribute_ = 0x07;
  State state_ = State::kText;
  std::string parameters_;
  unsigned code_ = 0;
  int pending_ = 0;
};

PcConsole console;
int console_fd = -1;  // the handle whose output goes onto the PC screen

// Whether the DOS handle is the console's output (the device information
// of INT 21h function 4400h: a device, the standard output one).
bool IsConsole(int fd) {
  const short info = _get_dev_info(fd);
  return info != -1 && (info & 0x82) == 0x82;
}

// The UTF-8 glyphs the renderer sends, as the PC's own bytes.
std::string Cp437Of(const std::string& data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    const int extra = c >= 0xE0 ? 2 : 1;
    unsigned code = c & (extra == 2 ? 0x0F : 0x1F);
    for (int k = 0; k < extra && i + 1 < data.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(data[++i]) & 0x3F);
    }
    unsigned char byte = '?';
    for (int b = 1; b < 256; ++b) {
      if (GlyphOf(static_cast<uint8_t>(b)) == code) {
        byte = static_cast<unsigned char>(b);
        break;
      }
    }
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

// Writes all of `data`; false when the handle takes no more (a full disk).
bool WriteAll(int fd, const char* data, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = _write(fd, data + done, length - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HostTerminal OpenHostTerminal(ScreenFallback fallback) {
  const int fd = fallback == ScreenFallback::kStandardError ? STDERR_FILENO
                                                            : STDOUT_FILENO;
  if (!IsConsole(fd)) {
    return {fd, ChooseTerminalOptions(false, nullptr, nullptr, true, 0)};
  }
  console.Start();
  console_fd = fd;
  return {fd, ChooseTerminalOptions(true, nullptr, std::getenv("NO_COLOR"),
                                    true, console.Columns())};
}

bool StandardOutputShowsOn(int screen_fd) {
  return screen_fd == STDOUT_FILENO ||
         (screen_fd >= 0 && IsConsole(screen_fd) && IsConsole(STDOUT_FILENO));
}

// DOS writes wait for nothing: every byte is taken at once.
std::size_t WriteToTerminal(int fd, const std::string& data, bool /*wait*/) {
  if (fd < 0) return data.size();
  if (fd == console_fd) {
    console.Take(data);
  } else {
    const std::string bytes = Cp437Of(data);
    WriteAll(fd, bytes.data(), bytes.size());
  }
  return data.size();
}

void RestoreHostTerminal() {}

long WriteStandardOutput(const char* data, std::size_t length, bool /*wait*/) {
  if (!WriteAll(STDOUT_FILENO, data, length)) {
    if (errno == 0) errno = ENOSPC;
    return -1;
  }
  return static_cast<long>(length);
}

}  // namespace host
