/*
 * Runs a program on a pseudo-terminal and reports what it wrote, how it ended and what its screen
 * showed. RunInTerminal() forks the child onto the slave side, then polls the master and the
 * optional pipes; Drain() stores the bytes and feeds those from the terminal to a VtermScreen.
 * That class wraps libvterm, whose callbacks count bells and collect lines scrolled off the top.
 * Once the child is reaped and the descriptors are closed, Snapshot() turns the emulated screen
 * into the text, glyphs and colours of the result.
 */
#include "support/terminal_run_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "support/child_posix.h"

namespace {

// Measured from the start of the run; a program still running after it is killed and reported as
// timed out.
constexpr auto kSafetyTimeout = std::chrono::seconds(60);
// How long a terminal is still read after the program ended, in case a
// process it left behind holds the terminal open.
constexpr auto kLingerAfterExit = std::chrono::seconds(2);

// ANSI colour index 0-7 (RGB order) to PC colour number (BGR order); the
// mapping is its own inverse.
constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives -1 for the terminal's default colour and -2 for one outside the 16 PC colours. Bit 3, the
// bright bit, is kept and the lower three are remapped: index 9 gives 8 | 4 = 12.
int PcColourOf(const VTermColor& color, bool is_default) {
  if (is_default) return -1;
  if (VTERM_COLOR_IS_INDEXED(&color) && color.indexed.idx < 16) {
    return (color.indexed.idx & 8) | kPcColour[color.indexed.idx & 7];
  }
  return -2;
}

// Encodes one code point in one to four bytes; U+2588, for example, becomes E2 96 88.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// A cell's text; a blank for an empty cell, nothing for the right half of
// a wide glyph.
void AppendCellText(std::string& out, const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) {
    out += ' ';
    return;
  }
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(out, cell.chars[i]);
  }
}

void TrimRight(std::string& text) {
  // For a text of blanks alone find_last_not_of() gives npos, and npos + 1 wraps to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
}

}  // namespace

// Cells are stored row after row: in 80 columns, row 2, column 5 is entry 165. at() throws for an
// index past the end.
CellColor ScreenSnapshot::ColorAt(int row, int col) const {
  return colors.at(static_cast<std::size_t>(row) * columns + col);
}

char32_t ScreenSnapshot::GlyphAt(int row, int col) const {
  return glyphs.at(static_cast<std::size_t>(row) * columns + col);
}

std::string ScreenSnapshot::Text() const {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// libvterm keeps pointers to this object and to its callbacks member, so it lives on the heap at a
// fixed address for as long as the terminal does.
struct VtermScreen::State {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int rows = 0;
  int cols = 0;
  int bells = 0;
  std::vector<std::string> scrolled_off;
  VTermScreenCallbacks callbacks{};

  static int OnBell(void* user) {
    ++static_cast<State*>(user)->bells;
    return 1;
  }
  // Called by libvterm with each line pushed off the top of the screen, so scrolled_off holds them
  // oldest first.
  static int OnPushLine(int cols, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int col = 0; col < cols; ++col) AppendCellText(text, cells[col]);
    TrimRight(text);
    static_cast<State*>(user)->scrolled_off.push_back(std::move(text));
    return 1;
  }
  // Answers to the program's queries go nowhere: nothing reads them.
  static void OnOutput(const char*, size_t, void*) {}
};

VtermScreen::VtermScreen(int rows, int cols) : state_(new State) {
  state_->rows = rows;
  state_->cols = cols;
  state_->vt = vterm_new(rows, cols);
  vterm_set_utf8(state_->vt, 1);
  vterm_output_set_callback(state_->vt, &State::OnOutput, nullptr);
  state_->screen = vterm_obtain_screen(state_->vt);
  state_->callbacks.bell = &State::OnBell;
  state_->callbacks.sb_pushline = &State::OnPushLine;
  // The last argument comes back as `user` in OnBell() and OnPushLine().
  vterm_screen_set_callbacks(state_->screen, &state_->callbacks, state_);
  vterm_screen_reset(state_->screen, 1);
}

VtermScreen::~VtermScreen() {
  // The terminal goes first, since it still points at the callbacks in state_.
  vterm_free(state_->vt);
  delete state_;
}

void VtermScreen::Feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(state_->vt, bytes.data(), bytes.size());
}

ScreenSnapshot VtermScreen::Snapshot() const {
  ScreenSnapshot shot;
  shot.columns = state_->cols;
  shot.bells = state_->bells;
  shot.scrolled_off = state_->scrolled_off;
  VTermState* vstate = vterm_obtain_state(state_->vt);
  VTermPos cursor{};
  vterm_state_get_cursorpos(vstate, &cursor);
  shot.cursor_row = cursor.row;
  shot.cursor_col = cursor.col;
  VTermValue fg{}, bg{}, blink{};
  vterm_state_get_penattr(vstate, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(vstate, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(vstate, VTERM_ATTR_BLINK, &blink);
  // This looks at the pen, which colours what is printed next, and not at a cell: it tells whether
  // the program put the default colours back and turned blinking off.
  shot.pen_default = VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
                     VTERM_COLOR_IS_DEFAULT_BG(&bg.color) && !blink.boolean;
  for (int row = 0; row < state_->rows; ++row) {
    std::string text;
    for (int col = 0; col < state_->cols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(state_->screen, VTermPos{row, col}, &cell);
      AppendCellText(text, cell);
      // One entry per cell, even for the right half of a wide glyph, which adds no text: this
      // keeps row * columns + col valid. Combining characters after the first code point appear
      // only in the row's text.
      shot.glyphs.push_back(cell.chars[0] == 0 ? U' ' : cell.chars[0]);
      CellColor color;
      color.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg);
      color.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
      color.fg = PcColourOf(cell.fg, color.fg_default);
      color.bg = PcColourOf(cell.bg, color.bg_default);
      color.bold = cell.attrs.bold != 0;
      color.blink = cell.attrs.blink != 0;
      shot.colors.push_back(color);
    }
    // Only the text is trimmed; glyphs and colors keep the full width.
    TrimRight(text);
    shot.rows.push_back(std::move(text));
  }
  return shot;
}

namespace {

// Builds the child's whole environment without taking over the test's own. An entry such as
// "TERM=vt100" replaces the default, and a bare "TERM" only removes it. The comparison includes
// the '=', so "LANG" leaves "LANGUAGE=en" alone.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  for (const auto& entry : extra) {
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) {
      return e.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void StartChild(const char* slave_name, int pipe_out, int pipe_err,
                             const char* cwd, char* const* argv,
                             char* const* envp) {
  BeginChildSession();
  // Opened by a session leader without a terminal, the slave becomes its
  // controlling terminal; TIOCSCTTY says so explicitly.
  const int slave = open(slave_name, O_RDWR);
  if (slave < 0) _exit(125);
  ioctl(slave, TIOCSCTTY, 0);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  dup2(slave, STDERR_FILENO);
  // Done after the slave was put on all three, so a requested pipe takes its place. The pipes are
  // close-on-exec, but the copies dup2() makes are not and survive the exec.
  if (pipe_out >= 0) dup2(pipe_out, STDOUT_FILENO);
  if (pipe_err >= 0) dup2(pipe_err, STDERR_FILENO);
  // The slave may itself have been given a number from 0 to 2, and must then stay open.
  if (slave > STDERR_FILENO) close(slave);
  ExecInDirectory(cwd, argv, envp);
}

// Reads what is there; false at the end (EOF, or EIO once a pty's slave
// side is closed by everyone).
bool Drain(int fd, std::string& into, VtermScreen* screen) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.append(buffer, static_cast<std::size_t>(n));
    if (screen != nullptr) screen->Feed(std::string_view(buffer, n));
    return true;
  }
  // An interrupted or empty read is not the end; the caller polls again.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

TerminalRun RunInTerminal(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env,
                          const std::string& cwd, int rows, int cols,
                          bool stdout_to_pipe, bool stderr_to_pipe,
                          const TerminalWatch& watch) {
  TerminalRun run;
  VtermScreen screen(rows, cols);
  // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and O_CLOEXEC
  // keeps the master out of the program started.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    if (master >= 0) close(master);
    return run;
  }
  char slave_name[128];
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  // Set before the fork, so the program finds the right size from its first query.
  ioctl(master, TIOCSWINSZ, &size);
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  const auto close_pipes = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) close(fd);
    }
  };
  if (ptsname_r(master, slave_name, sizeof slave_name) != 0 ||
      (stdout_to_pipe && pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (stderr_to_pipe && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    close(master);
    close_pipes();
    return run;
  }
  // Prepared before the fork because allocating memory is not async-signal-safe and so has no
  // place in the child.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(extra_env);
  std::vector<char*> arg_pointers = ExecPointers(args);
  std::vector<char*> env_pointers = ExecPointers(env);

  const pid_t pid = fork();
  if (pid == 0) {
    StartChild(slave_name, out_pipe[1], err_pipe[1], cwd.c_str(),
               arg_pointers.data(), env_pointers.data());
  }
  // While the parent held a write end, its reads from that pipe would never reach end of file. The
  // -1 keeps close_pipes() from closing the number a second time.
  for (int* end : {&out_pipe[1], &err_pipe[1]}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
  if (pid < 0) {
    close(master);
    close_pipes();
    return run;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + kSafetyTimeout;
  Clock::time_point exited_at{};
  bool exited = false;
  int status = 0;
  bool pty_open = true;
  bool out_open = out_pipe[0] >= 0;
  bool err_open = err_pipe[0] >= 0;
  while (pty_open || out_open || err_open) {
    // poll() skips an entry whose descriptor is negative and sets its revents to 0, so a finished
    // stream stays quiet.
    pollfd fds[3] = {{pty_open ? master : -1, POLLIN, 0},
                     {out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // The 50 ms limit lets the exit and both time limits be checked while the program is silent.
    poll(fds, 3, 50);
    // Hang-ups and errors count as well as data: the read in Drain() is what finds the end.
    if (fds[0].revents != 0) {
      pty_open = Drain(master, run.output, &screen);
      // The watcher gets all the output so far, and only while the child is not yet reaped, so pid
      // still names it.
      if (watch && !exited) watch(pid, run.output);
    }
    if (fds[1].revents != 0)
      out_open = Drain(out_pipe[0], run.stdout_data, nullptr);
    if (fds[2].revents != 0)
      err_open = Drain(err_pipe[0], run.stderr_data, nullptr);
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      exited_at = Clock::now();
    }
    if (exited && Clock::now() - exited_at > kLingerAfterExit) break;
    if (!exited && Clock::now() > deadline) {
      run.timed_out = true;
      // The negative pid reaches the child's whole process group; the second call reaches the
      // child itself should it not lead a group yet.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      exited = true;
      break;
    }
  }
  // All streams can close before the exit was noticed, so the status is collected here.
  if (!exited) waitpid(pid, &status, 0);
  close(master);
  close_pipes();

  // Death by a signal, the timeout's SIGKILL included, gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Assigns just the snapshot part of the result; the captured output, exit code and timeout flag
  // stay as set.
  static_cast<ScreenSnapshot&>(run) = screen.Snapshot();
  return run;
}
