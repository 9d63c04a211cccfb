// Reading the program's screen model back as text, for tests.
#pragma once

#include <string>

#include "host/console.h"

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
