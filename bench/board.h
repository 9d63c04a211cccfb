// Sample boards for the benchmark: made once with make_board, then put back
// to their first state before every timed run, so that every run does the
// same work on the same bytes.
#pragma once

#include <string>

struct Board {
  std::string dir;       // the board tree: CONFIG.TG, DATA/, LOGS/
  std::string pristine;  // USERS.DAT as make_board wrote it, outside the tree
  long users = 0;
  bool clean = false;  // no field needs correction

  std::string UsersPath() const { return dir + "/DATA/USERS.DAT"; }
  std::string LogPath() const { return dir + "/LOGS/MORVEN.LOG"; }
};

// Writes a fresh board of `users` users under `root` with make_board and
// keeps a copy of its USERS.DAT. false (with a message on stderr) on failure.
bool MakeBoard(const std::string& make_board, const std::string& root,
               long users, bool clean, Board* board);

// Puts USERS.DAT back as make_board wrote it, removes what a run adds (the
// log, the short messages, the backup and any temporary beside it), and
// flushes the file system, so that no run pays for the writeback of the one
// before. false on failure.
bool RestoreBoard(const Board& board);

// Copies the file `from` to `to` inside the kernel, creating `to` when
// missing and leaving it exactly as long as `from`; with `truncate` it is
// emptied first, otherwise written over in place. false on failure.
bool CopyFile(const std::string& from, const std::string& to, bool truncate);

// The size of the file, or -1.
long long FileSize(const std::string& path);

// "morven_bench: cannot <what> <path>" on stderr.
void Complain(const char* what, const std::string& path);
