// The floor: the least I/O that any program doing Morven's work must do on a
// board, timed as a bare loop.
//
//   loop: per record read 694 bytes, move back 694, write 694; per corrected
//         field two appends of its change line's halves to LOGS/MORVEN.LOG
//         (exactly the bytes Morven logs, worked out before the clock starts
//         with the rules library, so the timed loop does nothing but I/O);
//   copy: USERS.DAT copied whole into a new file beside it inside the kernel,
//         flushed to the disk and renamed to USERS.DBK: the least a backup
//         that survives a crash costs.
//
// It runs in a child process of its own, so the change lines it holds never
// count in the bench's memory, nor in that of a Morven started afterwards.
#pragma once

#include "board.h"

struct FloorResult {
  bool ok = false;
  double copy_seconds = 0;  // the copy, flush and rename
  double loop_seconds = 0;  // opens, the record loop, closes
  double cpu_seconds = 0;   // user + system, of the copy and the loop
  long long log_bytes = 0;  // change-line bytes appended
};

// Times the copy, then the loop, on `board` as RestoreBoard() left it.
FloorResult TimeFloor(const Board& board);
