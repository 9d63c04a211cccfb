/*
 * Prints markup to the modelled screen and checks the cells, attribute, cursor and bell count it
 * leaves; the two string helpers are checked on local buffers instead. The screen outlives a
 * single test, so the fixture resets it before and after each one, and tests with several cases
 * reset it in between.
 */
#include "print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/testing.h"
#include "screen/console.h"
#include "support/model_text.h"

namespace {

class ColorPrintTest : public ::testing::Test {
 protected:
  void SetUp() override { host::ResetScreen(); }
  void TearDown() override { host::ResetScreen(); }
  const host::PcScreen& screen() { return host::Screen(); }
  static std::string Row(int row) { return ModelRow(row); }
  ColorPrint out;
};

TEST_F(ColorPrintTest, EmptyTextPrintsNothingAndKeepsTheAttribute) {
  out.LineOut("");
  out.Print("%s", "");
  EXPECT_EQ(screen().Attribute(), 0x07);
  EXPECT_EQ(screen().CursorColumn(), 0);
  EXPECT_FALSE(screen().At(0, 0).drawn);
}

TEST_F(ColorPrintTest, CodesSetTheAttributeAsTheTableSays) {
  const struct {
    std::string text;
    uint8_t start;
    uint8_t expected;
  } cases[] = {
      {"@m", 0x07, 0x0D},     // lower-case m: light magenta, no break
      {"@A", 0x07, 0x01},     // blue
      {"@0", 0x47, 0x40},     // black, background kept
      {"@?", 0x07, 0x0F},     // white
      {"@\x07", 0x0E, 0x7E},  // background light grey, no bell
      {"@\xC8", 0x7E, 0x0E},  // byte 200: background 200 & 7 = 0
      {"@\x0E", 0x8F, 0x0E},  // a foreground code clears blink
      {"@\x03", 0x8F, 0xBF},  // a background code keeps blink
      {"@B", 0x86, 0x8E},     // bright, blink kept
      {"@L", 0x8E, 0x86},     // 14 becomes 6
      {"@L", 0x06, 0x06},     // a dark colour stays
      {"@B", 0x0E, 0x0E},
      {"@N", 0x4E, 0x07},  // back to the startup attribute
      {"x@", 0x4E, 0x0E},  // trailing "@": background black
  };
  for (const auto& c : cases) {
    host::ResetScreen();
    // Splits the start attribute over the two setters: the mask 0x8F passes blink and foreground,
    // the next line the three background bits. 0x47 becomes foreground 7 and background 4.
    host::TextColor(c.start & 0x8F);
    host::TextBackground((c.start >> 4) & 7);
    // Shows that the setup worked, so that a mismatch below is due to the code under test.
    ASSERT_EQ(screen().Attribute(), c.start) << c.text;
    out.LineOut(c.text.c_str());
    EXPECT_EQ(screen().Attribute(), c.expected) << c.text;
    EXPECT_EQ(screen().Bells(), 0) << c.text;
  }
}

TEST_F(ColorPrintTest, AtSignsAndLineBreaks) {
  // Pairs are taken from the left: the second "@@" uses up both signs, which leaves the "M" after
  // it plain text. Only the last "@M" breaks the line.
  out.LineOut("a@@b@@Mc@Md");
  EXPECT_EQ(Row(0), "a@b@Mc");
  EXPECT_EQ(Row(1), "d");
  EXPECT_EQ(screen().CursorRow(), 1);
  EXPECT_EQ(screen().CursorColumn(), 1);
}

TEST_F(ColorPrintTest, PlainBellRingsAndDrawsNothing) {
  // The 12 follows an "@" and is a foreground code; the 7 follows that finished code, so it
  // reaches the screen as a plain bell.
  out.Print("@M@%c%c", 12, 7);
  EXPECT_EQ(screen().Bells(), 1);
  EXPECT_EQ(screen().Attribute(), 0x0C);
  EXPECT_EQ(screen().CursorRow(), 1);
  EXPECT_EQ(screen().CursorColumn(), 0);
  EXPECT_FALSE(screen().At(1, 0).drawn);
}

TEST_F(ColorPrintTest, ZeroFromPercentCEndsTheText) {
  // The zero lands in the buffer as a NUL, so LineOut stops there and "cd" is never shown.
  out.Print("ab%ccd", 0);
  EXPECT_EQ(Row(0), "ab");
  // ... unless a "@" stands right before it: then it is a code.
  host::ResetScreen();
  // The last "@" takes the NUL as background 0, which leaves the foreground 10 set just before:
  // 0x0A.
  out.Print("@M@%c@%c", 10, 0);
  EXPECT_EQ(screen().Attribute(), 0x0A);
  EXPECT_EQ(screen().CursorRow(), 1);
}

TEST_F(ColorPrintTest, ProgressLineColoursCellByCell) {
  // The leading 13 is a plain carriage return: it takes the cursor back to column 0, so each
  // progress line overwrites the one before.
  out.Print("%c@%cProcessing user @%c%ld @%cof @%c%ld@%c.", 13, 14, 10, 7L, 14,
            10, 250L, 14);
  EXPECT_EQ(Row(0), "Processing user 7 of 250.");
  // One letter for each cell, E for 0x0E and A for 0x0A. The space after the 7 is an A because the
  // next code comes only after it.
  const std::string colours = "EEEEEEEEEEEEEEEEAAEEEAAAE";
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const uint8_t want = colours[i] == 'E' ? 0x0E : 0x0A;
    EXPECT_EQ(screen().At(0, static_cast<int>(i)).attribute, want) << i;
  }
  // The next one is drawn over it.
  out.Print("%c@%cProcessing user @%c%ld @%cof @%c%ld@%c.", 13, 14, 10, 8L, 14,
            10, 250L, 14);
  EXPECT_EQ(Row(0), "Processing user 8 of 250.");
}

TEST_F(ColorPrintTest, LineBreakAtTheBottomScrolls) {
  // These breaks bring the cursor to the bottom row without scrolling; the one after "last" is the
  // first to scroll.
  for (int i = 0; i < host::kScreenRows - 1; ++i) out.LineOut("@M");
  out.LineOut("@\x01@\x0Flast@M");
  EXPECT_EQ(screen().CursorRow(), host::kScreenRows - 1);
  EXPECT_EQ(Row(host::kScreenRows - 2), "last");
  EXPECT_FALSE(screen().At(host::kScreenRows - 1, 0).drawn);
  // The row scrolled in is blank but has the current attribute: background 1 and foreground 15
  // give 0x1F.
  EXPECT_EQ(screen().At(host::kScreenRows - 1, 0).attribute, 0x1F);
}

TEST_F(ColorPrintTest, LongFormattedTextIsCutAtTheBuffer) {
  const std::string long_text(400, 'x');
  out.Print("%s", long_text.c_str());
  EXPECT_EQ(screen().CursorRow(), 3);  // 257 characters: 3 rows and 17
  EXPECT_EQ(screen().CursorColumn(), 17);
}

TEST(RemoveColor, KeepsLineBreaksAndAtSignsOnly) {
  // The first source is two literals because "D" is a hex digit and would otherwise be read as
  // part of the \x0E escape.
  const struct {
    std::string source;
    std::string expected;
  } cases[] = {
      {"@M@\x0E"
       "Done@@@N",
       "@MDone@@"},
      {"plain", "plain"},
      {"end@", "end"},
      {"@B@L@A@\x01x", "x"},
      {"", ""},
  };
  ColorPrint out;
  for (const auto& c : cases) {
    char destination[64];
    // The filler makes a missing NUL show up as extra Zs in the comparison.
    std::memset(destination, 'Z', sizeof destination);
    out.RemoveColor(c.source.c_str(), destination);
    EXPECT_EQ(std::string(destination), c.expected) << c.source;
  }
}

TEST(EscapeMarkup, DoublesEveryAtSignAndStaysInItsBuffer) {
  char out[8];
  // Six characters and one doubled "@" make 7 bytes, which with the NUL fill the buffer exactly.
  EscapeMarkup("C:\\@B\\", out, sizeof out);
  EXPECT_STREQ(out, "C:\\@@B\\");
  EscapeMarkup("@@@@@@", out, sizeof out);
  EXPECT_STREQ(out, "@@@@@@");  // three of them fit with the NUL
}

}  // namespace
