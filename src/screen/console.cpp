#include "screen/console.h"

#include <climits>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/testing.h"

namespace host {
namespace {

// About 30 paints a second: smooth to the eye, and a pass over a million
// records spends its time on the records, not on the terminal. The tick runs
// after every printed text, so it reads the coarse clock: a resolution of a
// few milliseconds is plenty for that.
constexpr long long kPaintIntervalMs = 33;
constexpr long long kNeverPainted = LLONG_MIN;

struct Console {
  PcScreen screen;
  std::unique_ptr<TerminalRenderer> renderer;
  bool closed = false;
  long long last_paint_ms = kNeverPainted;
  ScreenFallback fallback = ScreenFallback::kStandardOutput;
  int fd = -1;  // the host terminal's, once open; -1 for a capture
  // Shown under the screen while a wait lasts.
  std::string notice;
};

// Built on first use, so that output during static initialisation finds it.
Console& TheConsole() {
  static Console console;
  return console;
}

void UseRenderer(Console& console, std::unique_ptr<TerminalRenderer> renderer) {
  console.renderer = std::move(renderer);
  console.last_paint_ms = kNeverPainted;
  SetBeforePause(&FlushScreen);
}

void Paint(Console& console) {
  console.renderer->Paint();
  console.last_paint_ms = CoarseMilliseconds();
}

// The host terminal is opened at the first byte put, not before.
PcScreen& ScreenToPutOn() {
  Console& console = TheConsole();
  if (!console.renderer && !console.closed) {
    const HostTerminal host = OpenHostTerminal(console.fallback);
    console.fd = host.fd;
    UseRenderer(console, std::make_unique<TerminalRenderer>(
                             console.screen, host.fd, host.options));
  }
  return console.screen;
}

}  // namespace

void Putch(int c) { ScreenToPutOn().Putch(c); }

void PutText(const char* text, std::size_t length) {
  if (length == 0) return;
  ScreenToPutOn().PutText(reinterpret_cast<const uint8_t*>(text), length);
}

void TextColor(int c) { TheConsole().screen.TextColor(c); }
void TextBackground(int c) { TheConsole().screen.TextBackground(c); }
void HighVideo() { TheConsole().screen.HighVideo(); }
void LowVideo() { TheConsole().screen.LowVideo(); }
void NormVideo() { TheConsole().screen.NormVideo(); }

PcScreen& Screen() { return TheConsole().screen; }

void SetScreenFallback(ScreenFallback fallback) {
  TheConsole().fallback = fallback;
}

bool StandardOutputIsScreen() {
  ScreenToPutOn();
  return StandardOutputShowsOn(TheConsole().fd);
}

void ShowNotice(const std::string& text) {
  Console& console = TheConsole();
  if (text == console.notice) return;
  console.notice = text;
  if (console.renderer) console.renderer->ShowNotice(text);
}

void HideNotice() {
  Console& console = TheConsole();
  if (console.notice.empty()) return;
  console.notice.clear();
  if (console.renderer) console.renderer->HideNotice();
}

const std::string& Notice() { return TheConsole().notice; }

void RepaintScreen() {
  Console& console = TheConsole();
  if (console.renderer) console.renderer->Repaint();
}

void FlushScreen() {
  Console& console = TheConsole();
  if (console.renderer) Paint(console);
}

void ScreenTick() {
  Console& console = TheConsole();
  if (!console.renderer) return;
  if (console.last_paint_ms == kNeverPainted ||
      CoarseMilliseconds() - console.last_paint_ms >= kPaintIntervalMs) {
    Paint(console);
  }
}

void CloseScreen() {
  Console& console = TheConsole();
  if (console.renderer) console.renderer->Close();
  RestoreHostTerminal();
  console.closed = true;
}

void ResetScreen(std::string* capture) { ResetScreen(capture, {}); }

void ResetScreen(std::string* capture, const TerminalOptions& options) {
  Console& console = TheConsole();
  console.renderer.reset();
  console.screen = PcScreen();
  console.closed = false;
  console.fd = -1;
  console.notice.clear();
  UseRenderer(console, std::make_unique<TerminalRenderer>(console.screen,
                                                          capture, options));
}

}  // namespace host
