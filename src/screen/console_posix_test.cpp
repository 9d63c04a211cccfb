// The console: the one screen, painted at a flush, a tick, a wait and the
// close, and nothing after it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/testing.h"
#include "screen/console.h"
#include "screen/renderer.h"
#include "support/model_text.h"
#include "support/terminal_run_posix.h"

namespace host {
namespace {

ScreenSnapshot Show(std::string_view bytes) {
  VtermScreen terminal(25, 80);
  terminal.Feed(std::string(bytes));
  return terminal.Snapshot();
}

// The console paints into a string here; the test binary's console paints
// nowhere otherwise.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(&out_, kColourTerminal); }
  void TearDown() override {
    ResetScreen();
    SetClock(nullptr);
  }
  static void PutText(std::string_view text) {
    for (char c : text) Putch(static_cast<unsigned char>(c));
  }
  std::string out_;
};

TEST_F(ConsoleTest, PaintsAtFlushTickWaitAndClose) {
  PutText("flushed");
  EXPECT_EQ(out_, "");  // collected, not written per byte
  FlushScreen();
  EXPECT_EQ(Show(out_).rows[0], "flushed");

  ResetScreen(&out_, kColourTerminal);
  out_.clear();
  PutText("ticked");
  ScreenTick();  // the first tick after a start paints
  EXPECT_EQ(Show(out_).rows[0], "ticked");

  ResetScreen(&out_, kColourTerminal);
  out_.clear();
  PutText("waited");
  SetClock(nullptr);
  CurrentClock().Pause();
  EXPECT_EQ(Show(out_).rows[0], "waited");

  ResetScreen(&out_, kColourTerminal);
  out_.clear();
  TextColor(12);
  PutText("closed");
  CloseScreen();
  const ScreenSnapshot shot = Show(out_);
  EXPECT_EQ(shot.rows[0], "closed");
  EXPECT_EQ(shot.ColorAt(0, 0).fg, 12);
  EXPECT_TRUE(shot.pen_default);
}

TEST_F(ConsoleTest, AfterCloseNothingIsPaintedButTheModelGoesOn) {
  PutText("last words");
  CloseScreen();
  const std::string closed = out_;
  PutText("\n\rafterwards\a");
  FlushScreen();
  ScreenTick();
  CloseScreen();
  EXPECT_EQ(out_, closed);
  EXPECT_EQ(Screen().CursorRow(), 1);
  EXPECT_EQ(Screen().Bells(), 1);
}

TEST_F(ConsoleTest, OperationsActOnTheOneScreen) {
  TextColor(14);
  TextBackground(1);
  HighVideo();
  PutText("a");
  LowVideo();
  PutText("b");
  NormVideo();
  PutText("c");
  EXPECT_EQ(Screen().At(0, 0).attribute, 0x1E);
  EXPECT_EQ(Screen().At(0, 1).attribute, 0x16);
  EXPECT_EQ(Screen().At(0, 2).attribute, 0x07);
  ResetScreen();
  EXPECT_FALSE(Screen().At(0, 0).drawn);
  EXPECT_EQ(Screen().Attribute(), 0x07);
}

}  // namespace
}  // namespace host
