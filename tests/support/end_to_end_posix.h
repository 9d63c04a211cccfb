// The end-to-end tests' fixture: the built program run the way a sysop's
// batch file runs it, on a real board tree in a temporary directory, under
// a real terminal, its exit status tested. With it the hand board, a
// USERS.DAT written out by hand, with the change lines a run logs for it.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/terminal_run_posix.h"

// The screen's PC colours.
constexpr int kLightGreen = 10;
constexpr int kLightRed = 12;
constexpr int kYellow = 14;

// The banner's rows, from the screen's first.
extern const std::vector<std::string> kBanner;

// Today as the log and the short messages write it ("mm/dd/yyyy").
std::string Today();
// The dated header that opens today's section of MORVEN.LOG.
std::string Header();

// The hand board's users.
constexpr long kHandBoardUsers = 10;

// The first run's change lines on `copies` hand boards one after the other
// in one USERS.DAT, for the users up to `last_user`.
std::string FirstRunChanges(long copies = 1, long last_user = LONG_MAX);
// The first run's change lines on one hand board.
extern const std::string kFirstRunChanges;
// The first run's change lines of user `user` alone, of hand boards one
// after the other.
std::string FirstRunChangesOf(long user);

// The hand board's USERS.DAT as stored (fixed = false) or as corrected; with
// `copies`, that many of its users one after the other, each numbered.
std::string HandUsers(bool fixed, long copies = 1);

// What a dry run of the hand board prints on standard output.
std::string HandDryRun();

// A large file against what it should hold, reported as the first byte that
// differs: a printed difference of megabytes helps nobody.
testing::AssertionResult SameBytes(const std::string& actual,
                                   const std::string& expected);

// Standard output and standard error piped apart, the terminal still the
// controlling one: what reaches each, and what reaches the screen; `env` as
// RunInTerminal's `extra_env`.
TerminalRun RunWith(const std::vector<std::string>& arguments,
                    const std::string& cwd,
                    const std::vector<std::string>& env = {});

// The environment of a run whose ten-second retry window passes in ten
// retry pauses (the fast_clock preload), counting them in the file
// `pauses`; FastClockSeconds(pauses) is how long it waited on its own clock.
std::vector<std::string> FastClockEnv(const std::string& pauses);
long FastClockSeconds(const std::string& pauses);

class EndToEnd : public ::testing::Test {
 protected:
  // A sample board of `users` users in the temporary directory.
  void MakeBoard(long users, const std::vector<std::string>& extra = {});
  // The hand board in board_: CONFIG.TG, DATA/USERS.DAT of the hand users
  // (`copies` of them), LOGS/.
  void WriteHandBoard(long copies = 1);
  // A log directory too long for a path: the log is never opened, at once.
  void MakeLogUnopenable();
  // The program on the board, from its directory, under a terminal;
  // `env` as RunInTerminal's `extra_env`.
  TerminalRun Run(std::vector<std::string> env = {});
  // The program run as Run() runs it, held in its pass by the stall
  // preloaded into it (tests/dos/write_stall.cpp) at the write-back of the
  // first user of the 11th block (user 941, whose record the run changes on
  // the hand board): `at_the_stall` is called with its process id there,
  // and the run goes on once it returns. A run that never gets there is
  // let go after a minute.
  // `env` is added to its environment, a preload beside the stall.
  TerminalRun RunHeldInThePass(const std::function<void(pid_t)>& at_the_stall,
                               const std::vector<std::string>& env = {});
  // The same, held instead at the flush of the backup's part copy (the
  // copy written and not yet put in place).
  TerminalRun RunHeldAtTheBackupsFlush(
      const std::function<void(pid_t)>& at_the_stall);
  // The program run as Run() runs it, and sent SIGINT in its pass, once a
  // thousand users are done (RunHeldInThePass): well before the pass over
  // a large board ends. *sent says whether the signal went.
  TerminalRun RunInterruptedInThePass(bool* sent);
  std::string Data(const char* name) { return board_ + "/DATA/" + name; }
  std::string LogFile() { return board_ + "/LOGS/MORVEN.LOG"; }

  // The screen from the banner's first row on.
  static void ExpectBanner(const TerminalRun& run);
  // An error's lines right under the banner's empty lines: the message, the
  // exit-code line, then `path_line` and `open_line` (each indented as the
  // exit-code line is, wrapped at 80 columns) unless empty.
  static void ExpectError(const TerminalRun& run, int code,
                          const std::vector<std::string>& message,
                          const std::string& path_line,
                          const std::string& exit_line_prefix = "",
                          const std::string& open_line = "");
  // The path line that names `below` of the board (its directory resolved,
  // as the current directory is): "Host path: /.../BBS/DATA/USERS.DAT".
  std::string HostPathLine(const std::string& below) const;
  void ExpectNoLogNoMessages();

  TempDir dir_;
  std::string board_ = dir_.path() + "/BBS";

 private:
  // Run() with the stall preloaded, held where the `where` variables say
  // (with any other variable, and another preload beside the stall).
  TerminalRun RunStalled(const std::vector<std::string>& where,
                         const std::function<void(pid_t)>& at_the_stall);
};
