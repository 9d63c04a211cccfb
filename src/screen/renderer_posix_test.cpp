// The renderer is checked against a real terminal emulator: what it writes
// is fed to libvterm and the emulator's screen is compared with the model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/clock.h"
#include "screen/console.h"
#include "screen/renderer.h"
#include "screen/screen.h"
#include "support/model_text.h"
#include "support/terminal_run_posix.h"

namespace host {
namespace {

// A terminal turning "\n" into CR LF on the way out, as a tty does by
// default (ONLCR).
std::string WithOnlcr(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

ScreenSnapshot Show(std::string_view bytes, bool onlcr = false, int rows = 25,
                    int cols = 80) {
  VtermScreen terminal(rows, cols);
  terminal.Feed(onlcr ? WithOnlcr(bytes) : std::string(bytes));
  return terminal.Snapshot();
}

// The colours a cell of `attribute` must show: the startup attribute's
// colours are the terminal's defaults.
CellColor ExpectedColour(uint8_t attribute, uint8_t startup) {
  CellColor c;
  c.blink = (attribute & 0x80) != 0;
  if ((attribute & 0x7F) == startup) return c;
  c.fg = attribute & 0x0F;
  c.bg = (attribute >> 4) & 0x07;
  c.fg_default = c.bg_default = false;
  return c;
}

std::string Describe(const CellColor& c) {
  return "fg " + std::to_string(c.fg) + (c.fg_default ? "(default)" : "") +
         " bg " + std::to_string(c.bg) + (c.bg_default ? "(default)" : "") +
         (c.blink ? " blink" : "") + (c.bold ? " bold" : "");
}

bool SameColour(const CellColor& a, const CellColor& b) {
  return a.fg == b.fg && a.bg == b.bg && a.fg_default == b.fg_default &&
         a.bg_default == b.bg_default && a.blink == b.blink && a.bold == b.bold;
}

// The emulator shows exactly the model: each drawn cell's glyph (for
// printable ASCII) and colours, blanks in default colours where nothing was
// drawn, and the cursor where the model has it.
void ExpectShowsModel(const ScreenSnapshot& shot, const PcScreen& screen) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int col = 0; col < kScreenColumns; ++col) {
      const Cell& cell = screen.At(row, col);
      const CellColor want =
          cell.drawn ? ExpectedColour(cell.attribute, screen.StartupAttribute())
                     : CellColor{};
      const char32_t glyph = shot.GlyphAt(row, col);
      if (!cell.drawn) {
        ASSERT_EQ(glyph, U' ') << "undrawn cell " << row << "," << col << "\n"
                               << shot.Text();
      } else if (cell.glyph >= 0x20 && cell.glyph < 0x7F) {
        ASSERT_EQ(glyph, static_cast<char32_t>(cell.glyph))
            << "cell " << row << "," << col << "\n"
            << shot.Text();
      }
      ASSERT_TRUE(SameColour(shot.ColorAt(row, col), want))
          << "cell " << row << "," << col << ": shows "
          << Describe(shot.ColorAt(row, col)) << ", model " << Describe(want);
    }
  }
  EXPECT_EQ(shot.cursor_row, screen.CursorRow());
  EXPECT_EQ(shot.cursor_col, screen.CursorColumn());
}

// When a scenario's output is painted.
enum class Schedule { kEveryByte, kEveryText, kOnlyAtClose };

// Puts a scenario's texts on the model, painting by the schedule.
class Driver {
 public:
  Driver(PcScreen& screen, TerminalRenderer& renderer, Schedule schedule)
      : screen(screen), renderer_(renderer), schedule_(schedule) {}
  void Text(std::string_view bytes) {
    for (char c : bytes) {
      screen.Putch(static_cast<unsigned char>(c));
      if (schedule_ == Schedule::kEveryByte) renderer_.Paint();
    }
    if (schedule_ == Schedule::kEveryText) renderer_.Paint();
  }
  void Colour(int foreground, int background = 0) {
    screen.TextColor(foreground);
    screen.TextBackground(background);
  }
  PcScreen& screen;

 private:
  TerminalRenderer& renderer_;
  Schedule schedule_;
};

struct Scenario {
  const char* name;
  std::function<void(Driver&)> run;
};

const Scenario kScenarios[] = {
    {"Banner",
     [](Driver& d) {
       d.Text("\n\r");
       d.Colour(10);
       d.Text("Morven version 1.00 for Telegard version 3.02.\n\r");
       d.screen.TextColor(14);
       d.Text(
           "\n\rA program to correct the capitalization of addresses in\n\r");
       d.Text("the Telegard user database.\n\r\n\r");
     }},
    {"ProgressLine",
     [](Driver& d) {
       for (int k = 1; k <= 120; ++k) {
         d.Text("\r");
         d.screen.TextColor(14);
         d.Text("Processing user ");
         d.screen.TextColor(10);
         d.Text(std::to_string(k) + " ");
         d.screen.TextColor(14);
         d.Text("of ");
         d.screen.TextColor(10);
         d.Text("120");
         d.screen.TextColor(14);
         d.Text(".");
       }
       d.Text("\n\rDone!\n\r");
     }},
    {"ErrorWithBell",
     [](Driver& d) {
       d.Text("\n\r");
       d.Colour(12);
       d.Text("\a");
       d.Text("WARNING: User database is empty.\n\r  ");
       d.Text("       Exit code is 104\n\r");
     }},
    {"LineFeedKeepsTheColumn",
     [](Driver& d) {
       d.Colour(11, 1);
       d.Text("abc\nxyz\ndef");
       d.screen.NormVideo();
       d.Text("\n");
     }},
    {"BackspaceAndCarriageReturn",
     [](Driver& d) {
       d.Text("Hello world\rJ\b\b");
       d.Colour(13);
       d.Text("W\b\bQ\r\n");
       d.Text("abcdef\b\b\bX");
     }},
    {"Wrap",
     [](Driver& d) {
       d.Colour(14, 4);
       d.Text(std::string(85, 'w'));
       d.Colour(2);
       d.Text(std::string("\r").append(80, 'v'));
       d.Text("\n\rend");
     }},
    {"ScrollsWithColouredRows",
     [](Driver& d) {
       for (int line = 0; line < 40; ++line) {
         d.Colour(line % 16, line % 8);
         d.Text("line " + std::to_string(line) + "\n\r");
       }
       d.Text("bottom");
     }},
    {"ScreenfulThatWraps",
     [](Driver& d) {
       std::string text;
       for (int i = 0; i < kScreenRows * kScreenColumns + 5; ++i) {
         text += static_cast<char>('a' + i % 26);
       }
       d.Text(text);
     }},
    {"EveryAttribute",
     [](Driver& d) {
       d.Text("\n");
       for (int attribute = 0; attribute < 256; ++attribute) {
         d.Colour(attribute & 0x8F, attribute >> 4);
         d.Text("#");
       }
       d.screen.NormVideo();
       d.Text(" normal");
     }},
    {"DrawnSpacesAndGaps",
     [](Driver& d) {
       d.Colour(15, 4);
       d.Text("   ");
       d.Text("\n");
       d.Text(" \n");
       d.screen.NormVideo();
       d.Text("x   \r\n\n\n");
     }},
};

using RenderParam = std::tuple<int, Schedule, bool>;

class RendererMatchesModel : public ::testing::TestWithParam<RenderParam> {};

TEST_P(RendererMatchesModel, OnARealTerminal) {
  const auto [index, schedule, onlcr] = GetParam();
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  Driver driver(screen, renderer, schedule);
  kScenarios[index].run(driver);
  renderer.Close();
  const ScreenSnapshot shot = Show(out, onlcr);
  ExpectShowsModel(shot, screen);
  EXPECT_TRUE(shot.pen_default);
  EXPECT_EQ(shot.bells, screen.Bells());
}

// "Scenario_Schedule_LineEnds": the case's name in the test list, and what
// GoogleTest prints for its parameter (and so CTest's name) in place of raw
// bytes.
std::string RenderCaseName(const RenderParam& param) {
  const auto [index, schedule, onlcr] = param;
  const char* when = schedule == Schedule::kEveryByte   ? "EveryByte"
                     : schedule == Schedule::kEveryText ? "EveryText"
                                                        : "AtClose";
  return std::string(kScenarios[index].name) + "_" + when +
         (onlcr ? "_Onlcr" : "_RawLf");
}
// Found through Schedule's namespace; preferred to GoogleTest's template.
void PrintTo(const RenderParam& param, std::ostream* os) {
  *os << RenderCaseName(param);
}
std::string RenderParamName(const ::testing::TestParamInfo<RenderParam>& info) {
  return RenderCaseName(info.param);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RendererMatchesModel,
    ::testing::Combine(
        ::testing::Range(0, static_cast<int>(std::size(kScenarios))),
        ::testing::Values(Schedule::kEveryByte, Schedule::kEveryText,
                          Schedule::kOnlyAtClose),
        ::testing::Bool()),
    RenderParamName);

TEST(TerminalRendererTest, GlyphsOfTheScreenFont) {
  const struct {
    uint8_t byte;
    char32_t glyph;
  } cases[] = {
      {0, U' '},   {1, U'☺'},   {2, U'☻'},   {9, U'○'},   {11, U'♂'},
      {12, U'♀'},  {27, U'←'},  {31, U'▼'},  {127, U'⌂'}, {128, U'Ç'},
      {130, U'é'}, {158, U'₧'}, {176, U'░'}, {196, U'─'}, {205, U'═'},
      {219, U'█'}, {225, U'ß'}, {227, U'π'}, {254, U'■'}, {255, U'\u00A0'},
  };
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  for (const auto& c : cases) screen.Putch(c.byte);
  renderer.Close();
  const ScreenSnapshot shot = Show(out);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shot.GlyphAt(0, static_cast<int>(i)), cases[i].glyph)
        << "byte " << int{cases[i].byte};
  }
  EXPECT_EQ(shot.cursor_col, static_cast<int>(std::size(cases)));
}

// Every byte the model draws, in one screen.
void PutEveryDrawnByte(PcScreen& screen) {
  for (int b = 0; b < 256; ++b) {
    if (b != 7 && b != 8 && b != 10 && b != 13) screen.Putch(b);
  }
}

TEST(TerminalRendererTest, WithoutUtf8OnlyPrintableAsciiIsShown) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, {true, true, false, 80});
  PutEveryDrawnByte(screen);
  renderer.Close();
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  const ScreenSnapshot shot = Show(out);
  for (int i = 0; i < 252; ++i) {
    const Cell& cell = screen.At(i / kScreenColumns, i % kScreenColumns);
    const char32_t want = cell.glyph == 0 ? U' '
                          : cell.glyph >= 0x20 && cell.glyph < 0x7F
                              ? static_cast<char32_t>(cell.glyph)
                              : U'?';
    EXPECT_EQ(shot.GlyphAt(i / kScreenColumns, i % kScreenColumns), want)
        << "byte " << int{cell.glyph};
  }
}

// The bytes that are neither text nor "\r"/"\n", once the escape sequences
// the renderer may write (CSI n C, CSI ... m) are taken out.
std::string StrayControls(const std::string& out, bool bells_allowed) {
  std::string stray;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < out.size() && (std::isdigit(out[end]) || out[end] == ';')) {
        ++end;
      }
      if (end < out.size() && (out[end] == 'C' || out[end] == 'm')) {
        i = end;
        continue;
      }
    }
    if (c == '\r' || c == '\n' || (c == '\a' && bells_allowed)) continue;
    if (c < 0x20 || c == 0x7F) stray += static_cast<char>(c);
  }
  return stray;
}

bool IsUtf8WithoutC1(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80    ? 1
                       : lead >= 0xF0 ? 4
                       : lead >= 0xE0 ? 3
                       : lead >= 0xC2 ? 2
                                      : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code >= 0x80 && code < 0xA0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

TEST(TerminalRendererTest, CellContentNeverReachesTheTerminalAsControls) {
  for (const TerminalOptions options :
       {kColourTerminal, TerminalOptions{true, true, false, 80}, kPlainUtf8,
        TerminalOptions{false, false, false, 0},
        TerminalOptions{true, false, true, 80}}) {
    PcScreen screen;
    std::string out;
    TerminalRenderer renderer(screen, &out, options);
    PutEveryDrawnByte(screen);
    PutBytes(screen,
             "\n\r\x1b[31mX\x1b]0;title\a\x9b"
             "2J");
    renderer.Close();
    EXPECT_EQ(StrayControls(out, options.terminal), "")
        << "terminal " << options.terminal << " utf8 " << options.utf8;
    if (!options.terminal || !options.colour) {
      EXPECT_EQ(out.find('\x1b'), std::string::npos);
    }
    // Nor a C1 control (0x80-0x9F): without UTF-8 nothing above ASCII is
    // sent, in UTF-8 only whole characters other than U+0080-U+009F.
    if (options.utf8) {
      EXPECT_TRUE(IsUtf8WithoutC1(out));
    } else {
      for (char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    }
  }
}

TEST(TerminalRendererTest, BellIsSentAfterTheTextBeforeIt) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  PutBytes(screen, "ab\a\acd");
  renderer.Paint();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\a'), 2);
  EXPECT_LT(out.find("ab"), out.find('\a'));
  const ScreenSnapshot shot = Show(out);
  EXPECT_EQ(shot.bells, 2);
  EXPECT_EQ(shot.rows[0], "abcd");
}

// Plain lines, as a file or cron's mail takes them: a line redrawn in place
// is written once, as it ends, with no "\r"; a text longer than the screen's
// 80 columns is one line, not broken where the screen wraps it.
TEST(TerminalRendererTest, PlainModeWritesTextLines) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kPlainUtf8);
  screen.TextColor(10);
  PutBytes(screen, "\n\rLine one\a\n\r");
  renderer.Paint();
  EXPECT_EQ(out, "\nLine one\n");
  PutBytes(screen, "Step 1");
  renderer.Paint();
  PutBytes(screen, "\rStep 2");
  renderer.Paint();
  PutBytes(screen, " done");
  renderer.Paint();
  EXPECT_EQ(out, "\nLine one\n");  // the row is not final yet
  const std::string long_text = "TELEGARD is not set: " + std::string(150, 'x');
  PutBytes(screen, "\n\r" + long_text + "\n\rab\ncd\n\r\x82t\x82");
  renderer.Close();
  EXPECT_EQ(out, "\nLine one\nStep 2 done\n" + long_text +
                     "\nab\n  cd\n\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST(TerminalRendererTest, PlainModeWithoutUtf8) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, {false, false, false, 0});
  PutBytes(screen, std::string("\x82t\x01 ok\x00", 7));
  renderer.Close();
  EXPECT_EQ(out, "?t? ok ");
}

TEST(TerminalRendererTest, TerminalWithoutColourSendsNoSgr) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, {true, false, true, 80});
  screen.TextColor(12);
  PutBytes(screen, "abc\nxyz\a");
  renderer.Close();
  EXPECT_EQ(out.find('m'), std::string::npos);
  const ScreenSnapshot shot = Show(out);
  EXPECT_EQ(shot.rows[1], "   xyz");
  EXPECT_TRUE(shot.ColorAt(0, 0).fg_default);
  EXPECT_EQ(shot.bells, 1);
  EXPECT_EQ(shot.cursor_col, 6);
}

TEST(TerminalRendererTest, PaintsLeaveDefaultColoursAndCloseEndsPainting) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  screen.TextColor(12);
  PutBytes(screen, "Exit code");
  renderer.Paint();
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
  EXPECT_TRUE(Show(out).pen_default);
  PutBytes(screen, " is 100");
  renderer.Close();
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
  const ScreenSnapshot shot = Show(out);
  EXPECT_TRUE(shot.pen_default);
  EXPECT_EQ(shot.rows[0], "Exit code is 100");
  EXPECT_EQ(shot.ColorAt(0, 0).fg, 12);
  EXPECT_EQ(shot.ColorAt(0, 15).fg, 12);
  const std::string closed = out;
  PutBytes(screen, "\n\rmore\a");
  renderer.Paint();
  renderer.Close();
  EXPECT_EQ(out, closed);
}

TEST(TerminalRendererTest, CloseEndsInSgrZeroEvenWhenThePenSeemsDefault) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  screen.TextColor(14);
  PutBytes(screen, "Done!\n\r");
  renderer.Paint();
  // Another program colours the terminal behind the renderer's back.
  out += "\x1b[31m";
  renderer.Close();
  EXPECT_TRUE(out.ends_with("\x1b[0m"));
  EXPECT_TRUE(Show(out).pen_default);
}

TEST(TerminalRendererTest, AMillionRedrawsOfOneRowCostLittle) {
  constexpr long kUsers = 1'000'000;
  for (const long paint_every : {10'000L, kUsers + 1}) {
    PcScreen screen;
    std::string out;
    TerminalRenderer renderer(screen, &out, kColourTerminal);
    const std::string count = std::to_string(kUsers);
    for (long k = 1; k <= kUsers; ++k) {
      screen.Putch('\r');
      screen.TextColor(14);
      PutBytes(screen, "Processing user ");
      screen.TextColor(10);
      PutBytes(screen, std::to_string(k) + " ");
      screen.TextColor(14);
      PutBytes(screen, "of ");
      screen.TextColor(10);
      PutBytes(screen, count);
      screen.TextColor(14);
      screen.Putch('.');
      if (k % paint_every == 0) renderer.Paint();
    }
    renderer.Close();
    EXPECT_LT(out.size(), paint_every < kUsers ? 20'000u : 500u);
    const ScreenSnapshot shot = Show(out);
    EXPECT_EQ(shot.rows[0], "Processing user 1000000 of 1000000.");
    EXPECT_EQ(shot.ColorAt(0, 0).fg, 14);
    EXPECT_EQ(shot.ColorAt(0, 16).fg, 10);
    EXPECT_EQ(shot.ColorAt(0, 34).fg, 14);
    EXPECT_EQ(shot.cursor_col, 35);
  }
}

TEST(TerminalRendererTest, NoRowIsDropped) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  for (int line = 0; line < 3000; ++line) {
    PutBytes(screen, "line " + std::to_string(line) + "\n\r");
    if (line % 97 == 0) renderer.Paint();
  }
  renderer.Close();
  const ScreenSnapshot shot = Show(out, /*onlcr=*/true);
  std::vector<std::string> all = shot.scrolled_off;
  all.insert(all.end(), shot.rows.begin(), shot.rows.end());
  ASSERT_EQ(all.size(), 3001u);
  for (int line = 0; line < 3000; ++line) {
    ASSERT_EQ(all[line], "line " + std::to_string(line));
  }
  EXPECT_EQ(all.back(), "");
}

TEST(TerminalRendererTest, UndrawnCellsKeepWhatTheTerminalShowed) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  PutBytes(screen, "ab\n");
  screen.TextBackground(1);
  PutBytes(screen, "cd\n\r\n\r");
  renderer.Close();
  VtermScreen terminal;
  terminal.Feed("\x1b[2;1HOLD TEXT\x1b[3;1Hkept\x1b[H");
  terminal.Feed(out);
  const ScreenSnapshot shot = terminal.Snapshot();
  EXPECT_EQ(shot.rows[0], "ab");
  EXPECT_EQ(shot.rows[1], "OLcdTEXT");
  EXPECT_EQ(shot.rows[2], "kept");
  EXPECT_EQ(shot.ColorAt(1, 2).bg, 1);
  EXPECT_TRUE(shot.ColorAt(1, 4).bg_default);
}

// `text` cut into lines of `columns`, as a terminal wraps it, each without
// the blanks at its end (as a snapshot reads it).
std::vector<std::string> Wrapped(const std::string& text, int columns) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at == 0 || at < text.size(); at += columns) {
    std::string line = text.substr(at, columns);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// On a terminal narrower than the screen every row is wrapped, never cut:
// each takes the host lines its text needs and no more, whenever it is
// painted, and a row redrawn over itself stays in its lines.
TEST(TerminalRendererTest, ANarrowTerminalWrapsEveryRow) {
  const std::string error = "ERROR: Unable to open USERS.DAT for reading.";
  const std::string warning =
      "WARNING: Short messages could not be posted in "
      "C:\\BOARD\\TELEGARD\\DATA\\SHORTMSG.DAT.";
  for (const int columns : {20, 33, 40, 44, 79}) {
    for (const Schedule schedule :
         {Schedule::kEveryByte, Schedule::kEveryText, Schedule::kOnlyAtClose}) {
      SCOPED_TRACE("columns " + std::to_string(columns));
      PcScreen screen;
      std::string out;
      TerminalRenderer renderer(screen, &out, {true, true, true, columns});
      Driver d(screen, renderer, schedule);
      d.Text("\n\r");
      d.Colour(12);
      d.Text(error + "\n\r");
      d.screen.NormVideo();
      // Drawn over itself, and longer each time.
      for (int k = 1; k <= 30; ++k) {
        d.Text(std::string("\r").append(static_cast<std::size_t>(k) * 2, 'p'));
      }
      d.Text("\n\r");
      d.Colour(14);
      d.Text(warning + "\r\nDone!\r\n");
      renderer.Close();

      std::vector<std::string> want = {""};
      // Each line of text is the model's rows of 80, each its host lines.
      for (const std::string& text :
           {error, std::string(60, 'p'), warning, std::string("Done!")}) {
        for (const std::string& row : Wrapped(text, kScreenColumns)) {
          const std::vector<std::string> lines = Wrapped(row, columns);
          want.insert(want.end(), lines.begin(), lines.end());
        }
      }
      want.push_back("");
      const ScreenSnapshot shot = Show(out, /*onlcr=*/true, 25, columns);
      std::vector<std::string> shown = shot.scrolled_off;
      shown.insert(shown.end(), shot.rows.begin(), shot.rows.end());
      shown.resize(std::min(shown.size(), want.size() + 1));
      want.resize(shown.size());  // one more empty row: none left blank
      EXPECT_EQ(shown, want) << shot.Text();
      EXPECT_EQ(shot.cursor_col, 0);
      // The colours go with the cells onto their lines.
      EXPECT_EQ(shot.ColorAt(1, 0).fg, 12);
      const int error_end = static_cast<int>(error.size()) - 1;
      EXPECT_EQ(shot.ColorAt(1 + error_end / columns, error_end % columns).fg,
                12);
      EXPECT_TRUE(shot.pen_default);
    }
  }
}

// A row that fills its last host line exactly leaves the cursor at that
// line's end until the next cell is drawn, so no empty line is left between
// it and the row after it; the cursor on the row's lines is where the model
// has it.
TEST(TerminalRendererTest, ANarrowTerminalMakesNoLineTheRowDoesNotFill) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, {true, true, true, 40});
  PutBytes(screen, std::string(80, 'a'));  // the model wraps by itself
  renderer.Paint();
  PutBytes(screen, std::string("\r").append(40, 'b'));
  renderer.Paint();
  {
    const ScreenSnapshot shot = Show(out, /*onlcr=*/true, 25, 40);
    EXPECT_EQ(shot.rows[0], std::string(40, 'a'));
    EXPECT_EQ(shot.rows[1], std::string(40, 'a'));
    EXPECT_EQ(shot.rows[2], std::string(40, 'b'));
    EXPECT_EQ(shot.rows[3], "");
    EXPECT_EQ(shot.cursor_row, 2);
    EXPECT_EQ(shot.cursor_col, 39);
  }
  PutBytes(screen, std::string("c\r\n").append(70, 'x').append("\ryz"));
  renderer.Close();
  const ScreenSnapshot shot = Show(out, /*onlcr=*/true, 25, 40);
  EXPECT_EQ(shot.rows[2], std::string(40, 'b'));
  EXPECT_EQ(shot.rows[3], "c");
  EXPECT_EQ(shot.rows[4], std::string("yz").append(38, 'x'));
  EXPECT_EQ(shot.rows[5], std::string(30, 'x'));
  EXPECT_EQ(shot.rows[6], "");
  EXPECT_EQ(shot.cursor_row, 4);
  EXPECT_EQ(shot.cursor_col, 2);
}

TEST(TerminalRendererTest, RowsScrolledInByTheTerminalAreBlank) {
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kColourTerminal);
  screen.TextBackground(4);
  for (int line = 0; line < 30; ++line) PutBytes(screen, "red\n\r");
  renderer.Close();
  const ScreenSnapshot shot = Show(out, /*onlcr=*/true);
  EXPECT_EQ(shot.ColorAt(kScreenRows - 2, 0).bg, 4);
  for (int col = 0; col < kScreenColumns; ++col) {
    EXPECT_TRUE(shot.ColorAt(kScreenRows - 1, col).bg_default) << col;
    if (col >= 3) {
      EXPECT_TRUE(shot.ColorAt(kScreenRows - 2, col).bg_default) << col;
    }
  }
}

// A notice stands on a line of its own under the row under the cursor, in
// yellow, and goes again: the terminal then shows what it shows without
// one, the cursor where the model has it. So on a terminal narrower than the
// screen, whose row takes more than one line and whose cursor is on its
// first, and on the terminal's last line, which the notice scrolls up.
TEST(TerminalRendererTest, NoticeStandsUnderTheRowAndGoesAgain) {
  const std::string notice = "Waiting for DATA\\USERS.DAT";
  const struct {
    const char* name;
    int rows;
    int columns;
    std::string before;  // put on the model before the notice
    int notice_row;      // where the terminal shows the notice
  } cases[] = {
      {"mid-row", 25, 80, "\n\rbanner\n\r\n\rProcessing user 5", 4},
      {"narrow", 25, 20, std::string("\n\r").append(30, 'p').append("\rq"), 3},
      {"last line", 4, 80, "one\n\rtwo\n\rthree\n\rfour", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalOptions options{true, true, true, c.columns};
    const std::string after = " of 9.\n\rDone!\n\r";
    // The same screen painted without the notice.
    std::string plain_out;
    {
      PcScreen screen;
      TerminalRenderer renderer(screen, &plain_out, options);
      PutBytes(screen, c.before);
      renderer.Paint();
      PutBytes(screen, after);
      renderer.Close();
    }
    PcScreen screen;
    std::string out;
    TerminalRenderer renderer(screen, &out, options);
    PutBytes(screen, c.before);
    renderer.Paint();
    const ScreenSnapshot before = Show(out, true, c.rows, c.columns);
    renderer.ShowNotice(notice);
    renderer.Paint();  // paints nothing while the notice stands
    {
      const ScreenSnapshot shot = Show(out, true, c.rows, c.columns);
      EXPECT_EQ(shot.rows[c.notice_row], notice.substr(0, c.columns));
      EXPECT_EQ(shot.ColorAt(c.notice_row, 0).fg, 14);
      EXPECT_TRUE(shot.pen_default);
      // The rows above it as they were, moved up by a scroll.
      const int scrolled = c.notice_row == c.rows - 1 ? 1 : 0;
      for (int row = 0; row + scrolled < c.notice_row; ++row) {
        EXPECT_EQ(shot.rows[row], before.rows[row + scrolled]) << row;
      }
    }
    renderer.HideNotice();
    {
      const ScreenSnapshot shot = Show(out, true, c.rows, c.columns);
      EXPECT_EQ(shot.rows[c.notice_row], "");
      const int scrolled = c.notice_row == c.rows - 1 ? 1 : 0;
      EXPECT_EQ(shot.cursor_row, before.cursor_row - scrolled);
      EXPECT_EQ(shot.cursor_col, before.cursor_col);
    }
    PutBytes(screen, after);
    renderer.Close();
    const ScreenSnapshot shot = Show(out, true, c.rows, c.columns);
    const ScreenSnapshot want = Show(plain_out, true, c.rows, c.columns);
    // The line a notice on the last line scrolled in is the one the next
    // row would have.
    EXPECT_EQ(shot.rows, want.rows);
    EXPECT_EQ(shot.cursor_row, want.cursor_row);
    EXPECT_EQ(shot.cursor_col, want.cursor_col);
  }
}

// A notice's text never reaches the terminal as controls, is wrapped at the
// terminal's width as a row is (never cut: a host path comes last), and a
// second one takes the first one's place, its lines whichever is longer.
// The cursor waits at the notice's start, so that an echoed "^C" neither
// wraps nor outlives it. In plain mode, which could not take it back,
// nothing of it is written.
TEST(TerminalRendererTest, NoticeIsWrappedTextOnlyOnATerminal) {
  {
    PcScreen screen;
    std::string out;
    TerminalRenderer renderer(screen, &out, {true, true, true, 30});
    PutBytes(screen, "x");
    renderer.ShowNotice("first notice, a long one that goes on");
    {
      const ScreenSnapshot shot = Show(out, true, 25, 30);
      EXPECT_EQ(shot.rows[1], "first notice, a long one that");
      EXPECT_EQ(shot.rows[2], "goes on");
      EXPECT_EQ(shot.ColorAt(2, 0).fg, 14);
      EXPECT_EQ(shot.cursor_row, 1);
      EXPECT_EQ(shot.cursor_col, 0);
      EXPECT_TRUE(shot.pen_default);
    }
    renderer.ShowNotice("b\x1b[2Jc\a\n\xC3\xA9");
    const ScreenSnapshot shot = Show(out, true, 25, 30);
    EXPECT_EQ(shot.rows[0], "x");
    EXPECT_EQ(shot.rows[1], "b?[2Jc????");
    EXPECT_EQ(shot.rows[2], "");
    EXPECT_EQ(shot.bells, 0);
    renderer.ShowNotice(std::string(70, 'n'));
    {
      const ScreenSnapshot wide = Show(out, true, 25, 30);
      EXPECT_EQ(wide.rows[1], std::string(30, 'n'));
      EXPECT_EQ(wide.rows[2], std::string(30, 'n'));
      EXPECT_EQ(wide.rows[3], std::string(10, 'n'));
    }
    // What the terminal echoes for Ctrl-C, at the cursor.
    out += "^C";
    renderer.HideNotice();
    renderer.HideNotice();  // none shown: nothing
    const ScreenSnapshot hidden = Show(out, true, 25, 30);
    EXPECT_EQ(hidden.rows[0], "x");
    for (int row = 1; row < 5; ++row) EXPECT_EQ(hidden.rows[row], "") << row;
    EXPECT_EQ(hidden.cursor_row, 0);
    EXPECT_EQ(hidden.cursor_col, 1);
  }
  PcScreen screen;
  std::string out;
  TerminalRenderer renderer(screen, &out, kPlainUtf8);
  PutBytes(screen, "x");
  renderer.Paint();
  const std::string painted = out;
  renderer.ShowNotice("Waiting");
  renderer.HideNotice();
  EXPECT_EQ(out, painted);
}

// Another program drew on the terminal meanwhile (a pager of the run's
// output, quit early, cleared the line): only the cells that changed are
// painted, so the row shows in pieces, until Repaint() has it painted whole.
TEST(TerminalRendererTest, RepaintPaintsTheRowWholeOverWhatIsThere) {
  for (const int columns : {80, 20}) {
    SCOPED_TRACE(columns);
    PcScreen screen;
    std::string out;
    TerminalRenderer renderer(screen, &out, {true, true, true, columns});
    PutBytes(screen, "banner\n\rProcessing user 12691 of 60000.");
    renderer.Paint();
    // The other program's, which leaves the cursor on its line.
    out += "\r\x1b[Kxx";
    if (columns == 20) out += "\x1b[A\r\x1b[2Kyy\x1b[B";
    PutBytes(screen, "\rProcessing user 12697 of 60000.");
    renderer.Repaint();
    renderer.Paint();
    const ScreenSnapshot shot = Show(out, true, 25, columns);
    const std::string row = "Processing user 12697 of 60000.";
    std::string shown;
    for (std::size_t line = 1; line < 3; ++line) shown += shot.rows[line];
    EXPECT_EQ(shown, row);
    EXPECT_EQ(shot.cursor_row, columns == 80 ? 1 : 2);
    EXPECT_EQ(shot.cursor_col, static_cast<int>(row.size()) % columns);
  }
}

TEST(TerminalOptionsTest, ChosenFromTheSinkAndTheEnvironment) {
  const struct {
    const char* term;
    const char* no_color;
    bool is_terminal;
    bool terminal;
  } cases[] = {
      {"xterm-256color", nullptr, true, true},
      {nullptr, nullptr, true, true},
      {"xterm", "", true, true},  // an empty NO_COLOR asks nothing
      {"xterm", "1", true, false},
      {"dumb", nullptr, true, false},
      {"xterm", nullptr, false, false},
  };
  for (const auto& c : cases) {
    for (const bool utf8 : {false, true}) {
      const TerminalOptions options =
          ChooseTerminalOptions(c.is_terminal, c.term, c.no_color, utf8, 132);
      EXPECT_EQ(options.terminal, c.terminal)
          << c.is_terminal << " " << (c.term ? c.term : "-") << " "
          << (c.no_color ? c.no_color : "-");
      EXPECT_EQ(options.colour, c.terminal);
      EXPECT_EQ(options.utf8, utf8);
      EXPECT_EQ(options.columns, c.terminal ? 132 : 0);
    }
  }
}

TEST(TerminalOptionsTest, Utf8FromTheLocaleVariables) {
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL wins
      {"", "en_GB.UTF-8", "C", true},        // an empty one is passed over
      {nullptr, "POSIX", "en_US.UTF-8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EnvironmentSaysUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace host
