// A real terminal emulator (libvterm) for tests: bytes in, the screen a user
// would see out. VtermScreen reads bytes that a test hands it; RunInTerminal
// runs a program under a pseudo-terminal and reads back its screen.
//
// Colours come back as PC colour numbers, so tests say "fg == 14" for yellow:
// the emulator's palette index of SGR 30-37/40-47 (ANSI order, RGB) is
// mapped back to PC 0-7 (BGR order), SGR 90-97 (indices 8-15) to PC 8-15.
// The terminal's default colours come back as -1 with the *_default flag.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct CellColor {
  int fg = -1;  // PC colour 0-15; -1 the default; -2 anything else (RGB)
  int bg = -1;
  bool fg_default = true;
  bool bg_default = true;
  bool bold = false;
  bool blink = false;
};

// What the emulator shows: rows of text and each cell's glyph and colours.
struct ScreenSnapshot {
  int columns = 0;
  int cursor_row = 0;
  int cursor_col = 0;
  int bells = 0;
  bool pen_default = true;  // text written next would be in default colours
  std::vector<std::string> rows;          // UTF-8, trailing blanks trimmed
  std::vector<std::string> scrolled_off;  // rows gone off the top, oldest first
  std::vector<char32_t> glyphs;           // row by row; U+0020 for a blank
  std::vector<CellColor> colors;

  CellColor ColorAt(int row, int col) const;
  char32_t GlyphAt(int row, int col) const;
  // Every row, "\n" after each: for failure messages.
  std::string Text() const;
};

class VtermScreen {
 public:
  explicit VtermScreen(int rows = 25, int cols = 80);
  ~VtermScreen();
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  // Bytes as a terminal gets them from its program: "\n" is a bare line
  // feed here (no CR added), as on a terminal without ONLCR.
  void Feed(std::string_view bytes);
  ScreenSnapshot Snapshot() const;

 private:
  struct State;
  State* state_;
};

struct TerminalRun : ScreenSnapshot {
  using CellColor = ::CellColor;
  int exit_code = -1;       // -1 if ended by a signal
  bool timed_out = false;   // killed after the safety timeout
  std::string output;       // the raw bytes the program wrote to the terminal
  std::string stdout_data;  // what went to standard output when piped
  std::string stderr_data;  // what went to standard error when piped
};

// Called while a program runs, after each read of what it wrote to its
// terminal, with its process id and all it wrote so far: the moment for a
// test to act on it (to send it a signal mid-run, say).
using TerminalWatch = std::function<void(pid_t pid, const std::string& output)>;

// Runs argv (argv[0] a path; no search) in `cwd` under a new pseudo-terminal
// of rows x cols that is its controlling terminal and standard input, output
// and error; with `stdout_to_pipe` standard output is a pipe instead, with
// `stderr_to_pipe` standard error (each read to its end). The
// environment is TERM=xterm-256color and LANG=C.UTF-8, then `extra_env`
// ("NAME=value", replacing a name given before; "NAME" alone removes it).
// `watch`, when given, is called after each read of the terminal. The program
// is killed when it has not ended within a minute.
TerminalRun RunInTerminal(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env,
                          const std::string& cwd, int rows = 25, int cols = 80,
                          bool stdout_to_pipe = false,
                          bool stderr_to_pipe = false,
                          const TerminalWatch& watch = nullptr);
