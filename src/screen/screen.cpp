#include "screen/screen.h"

#include <algorithm>
#include <iterator>

namespace host {
namespace {

// The bytes Putch acts on instead of drawing them.
bool IsControl(uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 10 || byte == 13;
}

}  // namespace

PcScreen::PcScreen(uint8_t startup_attribute)
    : attribute_(startup_attribute & 0x7F), startup_(startup_attribute & 0x7F) {
  for (auto& row : cells_) {
    for (auto& cell : row) cell.attribute = startup_;
  }
}

// Inlined into both callers: a progress line redrawn per record puts every
// one of its bytes through here.
inline void PcScreen::Put(uint8_t byte) {
  switch (byte) {
    case 7:
      ++bells_;
      if (listener_ != nullptr) listener_->OnBell();
      return;
    case 8:
      if (column_ > 0) --column_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      column_ = 0;
      return;
    default:
      break;
  }
  cells_[row_][column_] = Cell{byte, attribute_, true};
  if (++column_ == kScreenColumns) {
    column_ = 0;
    LineFeed(true);
  }
}

void PcScreen::Putch(int c) { Put(static_cast<uint8_t>(c)); }

void PcScreen::PutText(const uint8_t* bytes, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    // A run of glyphs that ends before the last column is drawn with the
    // cursor and attribute held in locals: the bytes may alias the members
    // as far as the compiler knows, and would have it reload them per byte.
    Cell* const row = cells_[row_];
    const uint8_t attribute = attribute_;
    int column = column_;
    while (i < length && column < kScreenColumns - 1 && !IsControl(bytes[i])) {
      row[column++] = Cell{bytes[i++], attribute, true};
    }
    column_ = column;
    if (i < length) Put(bytes[i++]);
  }
}

void PcScreen::LineFeed(bool wrapped) {
  if (listener_ != nullptr) listener_->OnLeaveRow(row_, wrapped);
  if (row_ < kScreenRows - 1) {
    ++row_;
    return;
  }
  for (int row = 1; row < kScreenRows; ++row) {
    std::copy(std::begin(cells_[row]), std::end(cells_[row]),
              std::begin(cells_[row - 1]));
  }
  for (auto& cell : cells_[kScreenRows - 1])
    cell = Cell{' ', attribute_, false};
}

void PcScreen::TextColor(int c) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | (c & 0x8F));
}

void PcScreen::TextBackground(int c) {
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((c & 0x07) << 4));
}

void PcScreen::HighVideo() { attribute_ |= 0x08; }

void PcScreen::LowVideo() { attribute_ &= 0xF7; }

void PcScreen::NormVideo() { attribute_ = startup_; }

void PcScreen::SetCursor(int row, int column) {
  row_ = std::clamp(row, 0, kScreenRows - 1);
  column_ = std::clamp(column, 0, kScreenColumns - 1);
}

}  // namespace host
