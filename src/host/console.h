// The program's one screen: a PcScreen model, painted onto the host's
// controlling terminal (or standard output when there is none).
#pragma once

#include "host/screen.h"

namespace host {

// The console operations on the program's screen.
void Putch(int c);
void TextColor(int c);
void TextBackground(int c);
void HighVideo();
void LowVideo();
void NormVideo();

// The model behind them.
PcScreen& Screen();

// Paints what has changed since the last paint; called before every wait.
void FlushScreen();

// Called after each printed text: paints at most about 30 times a second, so
// a progress line redrawn per record costs the terminal next to nothing.
void ScreenTick();

// Paints, then leaves the host terminal in its own default colours. Exit()
// calls it; afterwards the console paints nothing more.
void CloseScreen();

}  // namespace host
