// One whole run of the built Morven on a board, the way a sysop's batch file
// runs it: from the board's directory, with a PATH that holds no CONFIG.TG.
#pragma once

#include <string>

enum class Screen {
  kTerminal,    // a pseudo-terminal that the bench reads and discards
  kNoTerminal,  // no controlling terminal, standard output to a file
};

struct MorvenResult {
  bool ok = false;  // started, and ended by itself
  int exit_code = -1;
  double seconds = 0;          // wall time from start to end
  double cpu_seconds = 0;      // user + system
  long max_rss_kib = 0;        // peak resident memory
  long long screen_bytes = 0;  // what reached the terminal or the file
};

// Runs `morven` in `board_dir`. The bench must hold little memory of its own
// when it calls this: a child's peak resident memory counts what it shared
// with its parent at the fork.
MorvenResult RunMorven(const std::string& morven, const std::string& board_dir,
                       Screen screen);
