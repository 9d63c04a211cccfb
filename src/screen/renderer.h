// Paints a PcScreen onto a host terminal (or into a plain text stream).
//
// The model's cursor never moves up, so a row it leaves is final: the
// renderer paints that row when it is left, ends it with "\n" and never goes
// back. The row under the cursor is painted at each Paint(), only the cells
// that changed since the last paint, so a line drawn over itself a million
// times between two paints costs one repaint. Output is collected in a buffer
// and written out at Paint(), at Close() and when it grows large; nothing is
// ever dropped but superseded states of the row under the cursor.
//
// Only Close() waits for a sink that cannot take more (a pipe nobody reads,
// a terminal stopped with Ctrl-S): a Paint() hands over what the sink takes
// at once and keeps the rest, and while some is kept the next Paint() is
// skipped. So a stalled screen never holds up the program, and it catches
// up at a later paint or at the close.
//
// On a terminal:
//   - Columns are positioned with "\r" and CSI n C, so nothing depends on the
//     terminal turning "\n" into CR LF; after a Paint() the host cursor is in
//     the model cursor's column.
//   - On a terminal narrower than the screen a row is wrapped, never cut:
//     model column c is shown on the row's host line c / width, at column
//     c % width, as the host would wrap it, and a row takes as many host
//     lines as its drawn cells reach (at least one). Lines are moved between
//     with "\n" (down, which also scrolls a new line in) and CSI n A (up,
//     within the row). A cursor where the row has no host line yet (just
//     past a drawn cell in the last column) is left at that line's end, so
//     no empty line is made that the row would not fill.
//   - Colours are ANSI SGR. PC colour numbers are BGR-ordered, ANSI's RGB, so
//     they are mapped (PC 1 blue is ANSI 4, PC 4 red is ANSI 1, ...); bright
//     foregrounds 8-15 are SGR 90-97, backgrounds SGR 40-47, bit 7 is SGR 5.
//     The startup attribute's colours are painted as the terminal's own
//     default colours (SGR 0): the startup attribute cannot be read from a
//     host terminal, and text the program never coloured keeps the user's
//     theme. Rows and paints end in default colours, so a row the host
//     scrolls in is not filled with a background colour, and the shell
//     prompt after the program (even one stopped by a signal) is not
//     coloured.
//   - The bell is BEL, sent after the row under the cursor is painted.
// Glyphs are those of the PC screen font (code page 437) in UTF-8, or "?"
// for all but printable ASCII when the host is not UTF-8; byte 0 is a blank.
// No byte of a cell is ever sent as a control byte: text that came from a
// file cannot inject escape sequences. Cells the program never drew are
// skipped, so the terminal keeps what it showed there.
//
// In plain mode (no terminal: a file, a pipe, cron's mail) only text and
// "\n" are written, as plain lines: a row is written when it is left, as it
// ends, so that a line redrawn in place (the progress line) is written once,
// and the row under the cursor at Close(). A row the model wrapped past its
// last column goes on in the same line, never broken at 80 columns; a line
// feed ends it with "\n".
#pragma once

#include <cstdint>
#include <string>

#include "screen/screen.h"

namespace host {

struct TerminalOptions {
  bool terminal = false;  // escapes and the bell may be sent
  bool colour = false;    // SGR colours (only with terminal)
  bool utf8 = false;      // glyphs in UTF-8; otherwise "?" for non-ASCII
  int columns = 0;        // the host's width; 0 when unknown (taken as 80)
};

class TerminalRenderer : public ScreenListener {
 public:
  // Listens to `screen` from now on and paints it onto `fd` (left open).
  TerminalRenderer(PcScreen& screen, int fd, TerminalOptions options);
  // The same, appending to `*out`; nullptr paints nowhere.
  TerminalRenderer(PcScreen& screen, std::string* out, TerminalOptions options);
  // Stops listening; what is not yet painted is not painted.
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Paints the row under the cursor, puts the host cursor in the model
  // cursor's column, leaves the host terminal in its own default colours and
  // writes the buffer out, as far as the sink takes it without waiting.
  // Skipped (nothing is painted) while the sink has not taken all of an
  // earlier paint.
  void Paint();
  // Paints and stops: the renderer paints nothing more. Waits for the sink
  // to take it all, unless a signal cuts the wait short (what is left is
  // then dropped). With colours the last bytes sent are SGR 0.
  void Close();

  // A line of its own under the row under the cursor, on a terminal only
  // (in plain mode nothing: it could not be taken back): `text`, in yellow,
  // its bytes but printable ASCII shown as "?", wrapped at the host's width
  // as a row is, never cut. The host cursor waits at the start of its first
  // host line. Shown again with another text, it replaces the one shown. The
  // model is not touched; while the line is shown Paint() paints nothing.
  void ShowNotice(const std::string& text);
  // Takes the line away and puts the host cursor back on the row under the
  // cursor, painted as it stands. Nothing when no line is shown.
  void HideNotice();

  // Forgets what the terminal shows of the row under the cursor: the next
  // paint clears its host lines and paints it whole, as when another
  // program (a pager of the run's output) has drawn over it. On a terminal
  // only.
  void Repaint();

  void OnLeaveRow(int row, bool wrapped) override;
  void OnBell() override;

 private:
  void PaintCursorRow();
  void PaintRow(int row);
  void PaintRowOnTerminal(int row);
  void PaintRowPlain(int row);
  // Puts the host cursor where model column `column` of the row under the
  // cursor is shown; with `parking`, on no host line the row does not have
  // yet.
  void MoveToColumn(int column, bool parking = false);
  void SetPen(uint8_t attribute);
  void DefaultPen();
  // Hands the buffer to the sink: all of it, or with `wait` false as much as
  // it takes at once; what it does not take stays at the buffer's front.
  void WriteOut(bool wait);
  int Width() const;

  PcScreen& screen_;
  int fd_ = -1;
  std::string* out_ = nullptr;
  TerminalOptions options_;
  std::string buffer_;
  bool closed_ = false;
  // What the host line under its cursor shows of the model's current row.
  Cell shown_[kScreenColumns];
  int host_column_ = -1;  // on its host line; -1: not known
  int host_line_ = 0;     // the host cursor's line, of the row's lines
  int row_lines_ = 1;     // the host lines the row under the cursor has
  int pen_ = -1;          // the host's SGR state: -1 unknown, kPenDefault
  // A notice is shown, and the host cursor is on its line.
  bool notice_shown_ = false;
};

// The options for a sink that `is_terminal` (isatty) under these environment
// values (nullptr: unset) in a locale that `utf8` says. A sink that is no
// terminal, TERM=dumb and a non-empty NO_COLOR give plain mode.
TerminalOptions ChooseTerminalOptions(bool is_terminal, const char* term,
                                      const char* no_color, bool utf8,
                                      int columns);

// The PC screen font's glyph of `byte` (code page 437) in Unicode, as the
// renderer sends it in UTF-8; byte 0 is a blank.
char16_t GlyphOf(uint8_t byte);

// Whether `text` names UTF-8: "UTF-8" or "UTF8" anywhere in it, in any case.
bool NamesUtf8(const char* text);

// Whether the first non-empty one of LC_ALL, LC_CTYPE and LANG names UTF-8.
bool EnvironmentSaysUtf8(const char* lc_all, const char* lc_ctype,
                         const char* lang);

}  // namespace host
