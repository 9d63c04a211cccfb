// The PC colour text screen as a plain in-memory object: 80 x 25 cells of
// glyph and attribute, the cursor, the current and startup attributes and
// the bell, with exactly the effects of the console operations. Rendering it
// onto a host terminal is terminal.h's job.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// An attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
inline constexpr uint8_t kDefaultAttribute = 0x07;

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = kDefaultAttribute;
  // Written by the program. A cell never drawn shows whatever the host
  // terminal had there; so do the blanks a scroll brings in, since on the
  // host they are its own blank line (the renderer paints no row of spaces).
  bool drawn = false;
};

// Told of what the host terminal cannot work out from the cells alone. The
// cursor never moves up, so a row the cursor leaves is final: a listener can
// paint it then and forget it.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  // The cursor is about to leave `row` downwards: by a line feed, or
  // `wrapped` past its last column. When the row is the bottom one the
  // screen scrolls right after this call.
  virtual void OnLeaveRow(int row, bool wrapped) = 0;
  // Byte 7 was put: the bell sounds.
  virtual void OnBell() = 0;
};

class PcScreen {
 public:
  // A blank screen in `startup_attribute` (bit 7 cleared), cursor at the top
  // left, current attribute = startup attribute.
  explicit PcScreen(uint8_t startup_attribute = kDefaultAttribute);

  // The console operations. Putch takes the low byte of c: 7 rings the bell
  // (nothing drawn, cursor kept); 8 moves left unless in column 0; 10 moves
  // down, same column; 13 moves to column 0; every other byte is drawn as its
  // glyph in the current attribute and the cursor moves right, past the last
  // column to the start of the next row. Moving down from the bottom row
  // scrolls the screen up one row; the new bottom row is blank in the
  // current attribute and the cursor stays on it.
  void Putch(int c);
  // Putch of each of the `length` bytes in turn.
  void PutText(const uint8_t* bytes, std::size_t length);
  void TextColor(int c);       // attr = (attr & 0x70) | (c & 0x8F)
  void TextBackground(int c);  // attr = (attr & 0x8F) | ((c << 4) & 0x7F)
  void HighVideo();            // attr |= 0x08
  void LowVideo();             // attr &= 0xF7
  void NormVideo();            // attr = startup attribute

  const Cell& At(int row, int column) const { return cells_[row][column]; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  // Puts the cursor anywhere (clamped to the screen), for tests of the
  // model: a listener is told nothing, so it must not be used under one.
  void SetCursor(int row, int column);
  uint8_t Attribute() const { return attribute_; }
  uint8_t StartupAttribute() const { return startup_; }
  long Bells() const { return bells_; }  // bytes 7 put so far

  void SetListener(ScreenListener* listener) { listener_ = listener; }

 private:
  void Put(uint8_t byte);
  void LineFeed(bool wrapped = false);

  Cell cells_[kScreenRows][kScreenColumns];
  int row_ = 0;
  int column_ = 0;
  uint8_t attribute_;
  uint8_t startup_;
  long bells_ = 0;
  ScreenListener* listener_ = nullptr;
};

}  // namespace host
