// The PC colour text screen as a plain in-memory object: 80 x 25 cells of
// glyph and attribute, the cursor, the current and startup attributes and
// the bell, with exactly the effects of the console operations. Rendering it
// onto a host terminal is terminal.h's job.
#pragma once

#include <cstdint>

namespace host {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// An attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
inline constexpr uint8_t kDefaultAttribute = 0x07;

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attribute = kDefaultAttribute;
  bool drawn = false;  // written by the program (not what was there before)
};

// Told of what the host terminal cannot work out from the cells alone.
class ScreenListener {
 public:
  virtual ~ScreenListener() = default;
  // The cursor is about to leave `row` downwards (line feed or wrap). When
  // the row is the bottom one the screen scrolls right after this call.
  virtual void OnLeaveRow(int row) = 0;
  // Byte 7 was put: the bell sounds.
  virtual void OnBell() = 0;
};

class PcScreen {
 public:
  // A blank screen in `startup_attribute` (bit 7 cleared), cursor at the top
  // left, current attribute = startup attribute.
  explicit PcScreen(uint8_t startup_attribute = kDefaultAttribute);

  // The console operations.
  void Putch(int c);            // the low byte of c, as the table says
  void TextColor(int c);        // attr = (attr & 0x70) | (c & 0x8F)
  void TextBackground(int c);   // attr = (attr & 0x8F) | ((c << 4) & 0x7F)
  void HighVideo();             // attr |= 0x08
  void LowVideo();              // attr &= 0xF7
  void NormVideo();             // attr = startup attribute

  const Cell& At(int row, int column) const { return cells_[row][column]; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }
  void SetCursor(int row, int column);
  uint8_t Attribute() const { return attribute_; }
  uint8_t StartupAttribute() const { return startup_; }
  long Bells() const { return bells_; }

  void SetListener(ScreenListener* listener) { listener_ = listener; }

 private:
  void LineFeed();

  Cell cells_[kScreenRows][kScreenColumns];
  int row_ = 0;
  int column_ = 0;
  uint8_t attribute_;
  uint8_t startup_;
  long bells_ = 0;
  ScreenListener* listener_ = nullptr;
};

}  // namespace host
