/*
 * Drives PcScreen with byte strings and attribute calls, then checks the cells, cursor,
 * attributes, bell count and listener events that result. Each test builds its own screens, so no
 * state passes between tests and their order doesn't matter. RowText turns a row into a string
 * that shows which cells were drawn, and Recorder uses it to freeze a row's content at the moment
 * a listener call arrives. The last test runs the same bytes through two screens and compares
 * everything visible, which ties PutText's separate drawing loop to the single-byte path.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/model_text.h"

namespace host {
namespace {

// The drawn glyphs of a row as text, undrawn cells as '.', up to the last
// drawn cell.
std::string RowText(const PcScreen& screen, int row) {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column) {
    const Cell& cell = screen.At(row, column);
    if (!cell.drawn) continue;
    // At most one character is added per column, so text is never longer than column here and
    // resize only pads. Glyphs in columns 3 and 4 alone give "...xy"; a drawn space stays a space
    // and so differs from an undrawn cell.
    text.resize(column, '.');
    text += static_cast<char>(cell.glyph);
  }
  return text;
}

// Records what a listener is told, with the state of the screen at the
// moment it is told.
class Recorder : public ScreenListener {
 public:
  // Keeps a reference, so the screen has to be declared before its recorder and outlive it.
  explicit Recorder(const PcScreen& screen) : screen_(screen) {}
  void OnLeaveRow(int row, bool wrapped) override {
    // LineFeed calls this before it moves the cursor or scrolls, so RowText still finds the
    // finished row under the number passed in.
    events.push_back((wrapped ? "wrap " : "leave ") + std::to_string(row) +
                     " '" + RowText(screen_, row) + "'");
  }
  void OnBell() override {
    // The cursor is read during the call, which shows that it is already up to date when the bell
    // is reported.
    events.push_back("bell at " + std::to_string(screen_.CursorRow()) + "," +
                     std::to_string(screen_.CursorColumn()));
  }
  std::vector<std::string> events;

 private:
  const PcScreen& screen_;
};

TEST(PcScreenTest, StartsBlankWithTheCursorTopLeft) {
  // The first two values have bit 7 clear and pass through unchanged; 0x9E has it set and must
  // come out as 0x1E.
  for (const uint8_t startup : {uint8_t{0x07}, uint8_t{0x1E}, uint8_t{0x9E}}) {
    const PcScreen screen(startup);
    const uint8_t expected = startup & 0x7F;
    EXPECT_EQ(screen.StartupAttribute(), expected);
    EXPECT_EQ(screen.Attribute(), expected);
    EXPECT_EQ(screen.CursorRow(), 0);
    EXPECT_EQ(screen.CursorColumn(), 0);
    EXPECT_EQ(screen.Bells(), 0);
    for (int row = 0; row < kScreenRows; ++row) {
      for (int column = 0; column < kScreenColumns; ++column) {
        const Cell& cell = screen.At(row, column);
        ASSERT_EQ(cell.glyph, ' ');
        ASSERT_EQ(cell.attribute, expected);
        ASSERT_FALSE(cell.drawn);
      }
    }
  }
  EXPECT_EQ(PcScreen().StartupAttribute(), 0x07);
}

enum class Op {
  kTextColor,
  kTextBackground,
  kHighVideo,
  kLowVideo,
  kNormVideo
};

// The three video operations ignore arg; their table rows pass 0.
void Apply(PcScreen& screen, Op op, int arg) {
  switch (op) {
    case Op::kTextColor:
      return screen.TextColor(arg);
    case Op::kTextBackground:
      return screen.TextBackground(arg);
    case Op::kHighVideo:
      return screen.HighVideo();
    case Op::kLowVideo:
      return screen.LowVideo();
    case Op::kNormVideo:
      return screen.NormVideo();
  }
}

TEST(PcScreenTest, AttributeOperations) {
  const struct {
    uint8_t before;  // reached through TextColor and TextBackground
    Op op;
    // An int rather than a byte, so that rows can pass negative values and values above 255. For
    // -3 the low three bits are 101, giving background 5 and, from 0x0E, the result 0x5E.
    int arg;
    uint8_t after;
    const char* what;
  } cases[] = {
      {0x47, Op::kTextColor, 10, 0x4A, "sets the foreground"},
      {0xC7, Op::kTextColor, 14, 0x4E, "clears blink"},
      {0x47, Op::kTextColor, 0x8C, 0xCC, "sets blink from bit 7"},
      {0x07, Op::kTextColor, 0x7A, 0x0A, "drops bits 4-6 of c"},
      {0x07, Op::kTextColor, 0x10E, 0x0E, "takes the low byte"},
      {0x0E, Op::kTextBackground, 1, 0x1E, "sets the background"},
      {0x8E, Op::kTextBackground, 4, 0xCE, "keeps blink"},
      {0x0E, Op::kTextBackground, 15, 0x7E, "takes c and 7"},
      {0x7E, Op::kTextBackground, 200, 0x0E, "200 is black"},
      {0x0E, Op::kTextBackground, -3, 0x5E, "a negative value's low bits"},
      {0x16, Op::kHighVideo, 0, 0x1E, "brightens"},
      {0x9E, Op::kHighVideo, 0, 0x9E, "keeps a bright colour"},
      {0x9E, Op::kLowVideo, 0, 0x96, "darkens, keeps blink"},
      {0x06, Op::kLowVideo, 0, 0x06, "keeps a dark colour"},
      {0xCE, Op::kNormVideo, 0, 0x07, "returns to startup"},
  };
  for (const auto& c : cases) {
    PcScreen screen;
    // Colour goes first because it also sets blink, which TextBackground then keeps. For 0xC7,
    // TextColor(0x87) gives 0x87, and TextBackground(0x0C) uses only the low three bits, 4, to
    // reach 0xC7.
    screen.TextColor(c.before & 0x8F);
    screen.TextBackground(c.before >> 4);
    // Confirms the starting value, so that a mismatch after Apply can be put down to the operation
    // under test.
    ASSERT_EQ(screen.Attribute(), c.before) << c.what;
    Apply(screen, c.op, c.arg);
    EXPECT_EQ(screen.Attribute(), c.after) << c.what;
  }
}

TEST(PcScreenTest, NormVideoReturnsToTheStartupAttributeGiven) {
  // Bit 7 is dropped at construction, so the startup attribute is 0x1B. TextColor(12) changes the
  // current one to 0x1C, and NormVideo must bring back 0x1B, not the default 0x07.
  PcScreen screen(0x9B);
  screen.TextColor(12);
  screen.NormVideo();
  EXPECT_EQ(screen.Attribute(), 0x1B);
}

TEST(PcScreenTest, DrawsInTheCurrentAttributeAndMovesRight) {
  PcScreen screen;
  PutBytes(screen, "ab");
  screen.TextColor(14);
  screen.TextBackground(1);
  PutBytes(screen, "c");
  EXPECT_EQ(RowText(screen, 0), "abc");
  // A cell stores the attribute current when it was drawn, so the later colour calls leave "ab" at
  // 0x07 and only "c" gets 0x1E.
  EXPECT_EQ(screen.At(0, 0).attribute, 0x07);
  EXPECT_EQ(screen.At(0, 1).attribute, 0x07);
  EXPECT_EQ(screen.At(0, 2).attribute, 0x1E);
  EXPECT_FALSE(screen.At(0, 3).drawn);
  EXPECT_EQ(screen.CursorColumn(), 3);
  // A cell drawn again takes the new glyph and attribute.
  screen.Putch(13);
  // Only the foreground changes; background 1 is still in force, hence 0x1A below.
  screen.TextColor(10);
  PutBytes(screen, "X");
  EXPECT_EQ(RowText(screen, 0), "Xbc");
  EXPECT_EQ(screen.At(0, 0).attribute, 0x1A);
}

TEST(PcScreenTest, ControlBytesMoveTheCursor) {
  const struct {
    const char* name;
    std::string bytes;
    int row, column;
    std::string row0, row1;
  } cases[] = {
      {"backspace moves left", "abc\b", 0, 2, "abc", ""},
      {"backspace then a glyph overwrites", "abc\b\bX", 0, 2, "aXc", ""},
      {"backspace in column 0 stays", "\b\bA", 0, 1, "A", ""},
      {"backspace does not go back a row", "ab\n\r\bC", 1, 1, "ab", "C"},
      {"line feed keeps the column", "abc\nxy", 1, 5, "abc", "...xy"},
      {"carriage return goes to column 0", "abc\rZ", 0, 1, "Zbc", ""},
      {"line break as LF then CR", "abc\n\rd", 1, 1, "abc", "d"},
      {"bell draws nothing and keeps the cursor", "ab\ac", 0, 3, "abc", ""},
  };
  // Each case starts on a new screen, so the expected positions count from row 0, column 0.
  for (const auto& c : cases) {
    PcScreen screen;
    PutBytes(screen, c.bytes);
    EXPECT_EQ(screen.CursorRow(), c.row) << c.name;
    EXPECT_EQ(screen.CursorColumn(), c.column) << c.name;
    EXPECT_EQ(RowText(screen, 0), c.row0) << c.name;
    EXPECT_EQ(RowText(screen, 1), c.row1) << c.name;
  }
}

TEST(PcScreenTest, BellCountsAndOnlyByteSevenRings) {
  PcScreen screen;
  PutBytes(screen, "\a\a");
  screen.Putch(0x107);  // the low byte is 7
  EXPECT_EQ(screen.Bells(), 3);
  EXPECT_FALSE(screen.At(0, 0).drawn);
  EXPECT_EQ(screen.CursorColumn(), 0);
}

TEST(PcScreenTest, EveryOtherByteIsDrawnAsItsGlyph) {
  std::vector<int> bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != 7 && b != 8 && b != 10 && b != 13) bytes.push_back(b);
  }
  PcScreen screen;
  for (int b : bytes) screen.Putch(b);
  // 256 byte values less the four control bytes. No line feed is among them, so glyph i lands at
  // row i / 80, column i % 80.
  ASSERT_EQ(bytes.size(), 252u);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Cell& cell = screen.At(static_cast<int>(i) / kScreenColumns,
                                 static_cast<int>(i) % kScreenColumns);
    EXPECT_TRUE(cell.drawn) << bytes[i];
    EXPECT_EQ(cell.glyph, bytes[i]);
  }
  // 252 glyphs fill three rows of 80 and leave 12 on the fourth.
  EXPECT_EQ(screen.CursorRow(), 3);
  EXPECT_EQ(screen.CursorColumn(), 12);
  EXPECT_EQ(screen.Bells(), 0);
}

TEST(PcScreenTest, PutchTakesTheLowByte) {
  PcScreen screen;
  screen.Putch(0x141);
  // -1 becomes 255 when cut to a byte, and is drawn as that glyph.
  screen.Putch(-1);
  screen.Putch(0x20A);  // a line feed
  EXPECT_EQ(screen.At(0, 0).glyph, 'A');
  EXPECT_EQ(screen.At(0, 1).glyph, 255);
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 2);
}

TEST(PcScreenTest, WrapsPastTheLastColumn) {
  PcScreen screen;
  // Fills columns 0 to 78 and leaves the cursor in the last column with no wrap yet.
  PutBytes(screen, std::string(79, 'a'));
  EXPECT_EQ(screen.CursorColumn(), 79);
  PutBytes(screen, "b");
  EXPECT_EQ(screen.At(0, 79).glyph, 'b');
  // The wrap happens as soon as column 79 is drawn, not when the next glyph arrives.
  EXPECT_EQ(screen.CursorRow(), 1);
  EXPECT_EQ(screen.CursorColumn(), 0);
  PutBytes(screen, "c");
  EXPECT_EQ(screen.At(1, 0).glyph, 'c');
  // A line feed in the last column keeps it: the cursor never passes it.
  PutBytes(screen, "\r" + std::string(79, 'd') + "\n");
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorColumn(), 79);
}

TEST(PcScreenTest, LineFeedOnTheBottomRowScrolls) {
  PcScreen screen;
  for (int row = 0; row < kScreenRows; ++row) {
    PutBytes(screen, "row " + std::to_string(row));
    // The bottom row gets no line break, since that would scroll before the colours are changed.
    if (row + 1 < kScreenRows) PutBytes(screen, "\n\r");
  }
  // Changed only after the text is written, so the row brought in by the scroll (0x1E) can be told
  // from the rows moved up (0x07).
  screen.TextColor(14);
  screen.TextBackground(1);
  PutBytes(screen, "\n");
  EXPECT_EQ(screen.CursorRow(), kScreenRows - 1);
  // "row 24" is six characters long, and a scrolling line feed keeps the column like any other.
  EXPECT_EQ(screen.CursorColumn(), 6);
  for (int row = 0; row + 1 < kScreenRows; ++row) {
    EXPECT_EQ(RowText(screen, row), "row " + std::to_string(row + 1));
    EXPECT_EQ(screen.At(row, 0).attribute, 0x07);
  }
  for (int column = 0; column < kScreenColumns; ++column) {
    const Cell& cell = screen.At(kScreenRows - 1, column);
    EXPECT_EQ(cell.glyph, ' ');
    EXPECT_EQ(cell.attribute, 0x1E);
    EXPECT_FALSE(cell.drawn);
  }
}

TEST(PcScreenTest, WrapInTheBottomRightCornerScrolls) {
  PcScreen screen;
  // 1999 glyphs fill every cell but the bottom right one, where the cursor now waits.
  PutBytes(screen, std::string(kScreenRows * kScreenColumns - 1, 'x'));
  EXPECT_EQ(screen.CursorRow(), kScreenRows - 1);
  EXPECT_EQ(screen.CursorColumn(), kScreenColumns - 1);
  PutBytes(screen, "y");
  EXPECT_EQ(screen.CursorRow(), kScreenRows - 1);
  EXPECT_EQ(screen.CursorColumn(), 0);
  // "y" was drawn in the corner and then moved up a row by the scroll its own wrap caused.
  EXPECT_EQ(screen.At(kScreenRows - 2, kScreenColumns - 1).glyph, 'y');
  EXPECT_FALSE(screen.At(kScreenRows - 1, 0).drawn);
  PutBytes(screen, "z");
  EXPECT_EQ(RowText(screen, kScreenRows - 1), "z");
}

TEST(PcScreenTest, ListenerHearsOfEachRowLeftWhileItIsFinal) {
  PcScreen screen;
  Recorder recorder(screen);
  screen.SetListener(&recorder);
  PutBytes(screen, "ab\b\rc\a");  // no row left
  PutBytes(screen, "\n");
  PutBytes(screen, std::string(79, 'w'));  // from column 1 to the last: a wrap
  PutBytes(screen, "\r\n\r");
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"bell at 0,1", "leave 0 'cb'",
                                      "wrap 1 '." + std::string(79, 'w') + "'",
                                      "leave 2 ''"}));
  // On the bottom row the row is told of before the screen scrolls.
  recorder.events.clear();
  // Takes the cursor from row 3 to row 24 with 21 line feeds, none of which scrolls.
  for (int row = 3; row < kScreenRows - 1; ++row) PutBytes(screen, "\n");
  PutBytes(screen, "last\n");
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.back(),
            "leave " + std::to_string(kScreenRows - 1) + " 'last'");
  // The event named row 24, but after the scroll the text is one row higher.
  EXPECT_EQ(RowText(screen, kScreenRows - 2), "last");
  screen.SetListener(nullptr);
  PutBytes(screen, "\n\a");
  // 21 events from the loop and one from "last" make 22; the line feed and bell sent after the
  // listener was removed add none.
  EXPECT_EQ(recorder.events.size(), static_cast<std::size_t>(kScreenRows - 3));
}

// PutText draws runs of glyphs by a path of its own; it must leave every
// cell, the cursor and the listener's events as Putch byte by byte does.
TEST(PcScreenTest, PutTextIsPutchOfEachByte) {
  std::string bytes = "ab\b\rc\a\n";
  bytes += std::string(79, 'w') + "xy";  // a wrap inside one run
  bytes += std::string(80, 'v');         // a wrap right at the run's end
  for (int row = 0; row < kScreenRows; ++row) bytes += "line\r\n";  // scrolls
  // Zero bytes are ordinary glyphs, and PutText goes by the length it is given, so they don't end
  // the text. These 205 glyphs start in column 0 of the bottom row and wrap twice, so scrolling by
  // wrap is covered too.
  bytes += std::string(3, '\0') + "\xB0\xFF" + std::string(200, 'z');
  // The cut splits the text over two PutText calls, which must not show in the result. 0 makes the
  // first call empty; 85 stops after 78 of the 'w's, with the cursor in the last column, so the
  // second call starts with a wrap; the half falls inside one of the "line" words.
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{85}, bytes.size() / 2}) {
    SCOPED_TRACE(cut);
    PcScreen one_by_one;
    PcScreen in_text;
    Recorder heard_by_byte(one_by_one);
    Recorder heard_in_text(in_text);
    one_by_one.SetListener(&heard_by_byte);
    in_text.SetListener(&heard_in_text);
    // A colour other than the default, so a glyph drawn with the wrong attribute shows up in the
    // cell comparison.
    one_by_one.TextColor(14);
    in_text.TextColor(14);
    PutBytes(one_by_one, bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    in_text.PutText(data, cut);
    in_text.PutText(data + cut, bytes.size() - cut);
    // Events hold row text and bell positions, so this also compares the two screens midway:
    // PutText must have stored its cells and column before each line feed or bell, not just by the
    // end.
    EXPECT_EQ(heard_in_text.events, heard_by_byte.events);
    EXPECT_EQ(in_text.CursorRow(), one_by_one.CursorRow());
    EXPECT_EQ(in_text.CursorColumn(), one_by_one.CursorColumn());
    EXPECT_EQ(in_text.Bells(), one_by_one.Bells());
    for (int row = 0; row < kScreenRows; ++row) {
      for (int column = 0; column < kScreenColumns; ++column) {
        const Cell& want = one_by_one.At(row, column);
        const Cell& got = in_text.At(row, column);
        ASSERT_EQ(got.glyph, want.glyph) << row << "," << column;
        ASSERT_EQ(got.attribute, want.attribute) << row << "," << column;
        ASSERT_EQ(got.drawn, want.drawn) << row << "," << column;
      }
    }
  }
}

}  // namespace
}  // namespace host
