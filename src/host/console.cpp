/*
 * Keeps one screen model and the renderer that paints it. Text and colours go into the model at
 * once; it reaches the terminal through FlushScreen(), which paints whenever a renderer exists, or
 * ScreenTick(), which skips a paint that comes too soon. The renderer is made by the first Putch()
 * or by ResetScreen(), and until then both paint calls do nothing.
 */
#include "host/console.h"

#include <chrono>
#include <memory>

#include "host/clock.h"

namespace host {
namespace {

// About 30 paints a second: smooth to the eye, and a pass over a million
// records spends its time on the records, not on the terminal.
constexpr auto kPaintInterval = std::chrono::milliseconds(33);

// `screen` is declared before `renderer`, so the renderer, built on that model, is destroyed
// first.
struct Console {
  PcScreen screen;
  std::unique_ptr<TerminalRenderer> renderer;
  bool closed = false;
  std::chrono::steady_clock::time_point last_paint{};
};

// Built on first use, so that output during static initialisation finds it.
Console& TheConsole() {
  static Console console;
  return console;
}

void UseRenderer(Console& console, std::unique_ptr<TerminalRenderer> renderer) {
  console.renderer = std::move(renderer);
  // Forgets the previous renderer's last paint, so that its interval does not hold back the new
  // one.
  console.last_paint = {};
  SetBeforePause(&FlushScreen);
}

void Paint(Console& console) {
  console.renderer->Paint();
  // Taken after the paint, so a slow terminal still leaves a full interval between paints.
  console.last_paint = std::chrono::steady_clock::now();
}

}  // namespace

void Putch(int c) {
  Console& console = TheConsole();
  // Once closed, a console that never had a renderer gets none: the character goes into the model
  // only.
  if (!console.renderer && !console.closed) {
    const HostTerminal host = OpenHostTerminal();
    UseRenderer(console, std::make_unique<TerminalRenderer>(
                             console.screen, host.fd, host.options));
  }
  console.screen.Putch(c);
}

void TextColor(int c) { TheConsole().screen.TextColor(c); }
void TextBackground(int c) { TheConsole().screen.TextBackground(c); }
void HighVideo() { TheConsole().screen.HighVideo(); }
void LowVideo() { TheConsole().screen.LowVideo(); }
void NormVideo() { TheConsole().screen.NormVideo(); }

PcScreen& Screen() { return TheConsole().screen; }

void FlushScreen() {
  Console& console = TheConsole();
  if (console.renderer) Paint(console);
}

void ScreenTick() {
  Console& console = TheConsole();
  if (!console.renderer) return;
  // With the last paint at 0 ms, ticks at 10 and 32 ms are skipped and one at 33 ms paints.
  if (std::chrono::steady_clock::now() - console.last_paint >= kPaintInterval) {
    Paint(console);
  }
}

void CloseScreen() {
  Console& console = TheConsole();
  if (console.renderer) console.renderer->Close();
  console.closed = true;
}

void ResetScreen(std::string* capture, const TerminalOptions& options) {
  Console& console = TheConsole();
  // The old renderer goes before the model it was built on is replaced.
  console.renderer.reset();
  console.screen = PcScreen();
  console.closed = false;
  UseRenderer(console, std::make_unique<TerminalRenderer>(console.screen,
                                                          capture, options));
}

}  // namespace host
