// The program's one screen: a PcScreen model, painted onto the host's
// controlling terminal (or, when there is none, standard output or the
// fallback set). The host terminal is opened at the first byte put, not
// before.
#pragma once

#include <cstddef>
#include <string>

#include "screen/screen.h"
#include "screen/terminal.h"

namespace host {

// The console operations on the program's screen (screen.h has their
// effects).
void Putch(int c);
// Putch of each of the `length` bytes of `text` in turn, in one call.
void PutText(const char* text, std::size_t length);
void TextColor(int c);
void TextBackground(int c);
void HighVideo();
void LowVideo();
void NormVideo();

// The model behind them.
PcScreen& Screen();

// Where the screen goes when there is no controlling terminal; standard
// output unless set. Takes effect when the host terminal is opened.
void SetScreenFallback(ScreenFallback fallback);

// Whether what is written to standard output shows on this screen, in among
// what the console paints (opens the host terminal when not yet open).
// False while tests paint into a capture.
bool StandardOutputIsScreen();

// A line of its own under the screen's last line, shown on a host terminal
// while a wait lasts (TerminalRenderer::ShowNotice: not in plain mode): not
// part of the model, so the screen a run ends with is as without it. A
// second call replaces the text; HideNotice() takes the line away.
void ShowNotice(const std::string& text);
void HideNotice();
// The text shown by ShowNotice() until HideNotice(); "" when none (also
// where the host cannot show it).
const std::string& Notice();

// The row under the cursor painted whole at the next paint, over whatever
// the terminal shows there (TerminalRenderer::Repaint()): for the end of a
// run whose terminal another program may have drawn on.
void RepaintScreen();

// Paints what has changed since the last paint; called before every wait
// (the real clock's pause paints through it).
void FlushScreen();

// Called after each printed text: paints at most about 30 times a second, so
// a progress line redrawn per record costs the terminal next to nothing.
// Whatever a tick leaves unpainted is painted at the next tick, wait or
// FlushScreen(), or at CloseScreen().
void ScreenTick();

// Paints, then leaves the host terminal in its own default colours. Exit()
// calls it; afterwards the console paints nothing more.
void CloseScreen();

}  // namespace host
