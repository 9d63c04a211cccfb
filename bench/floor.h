// The floors: the least I/O that a program doing Morven's work must do on a
// board, timed as bare loops, each after the same backup.
//
//   copy:       USERS.DAT copied whole into a new file beside it inside the
//               kernel, flushed to the disk, renamed to USERS.DBK and the
//               directory flushed: the least a backup that survives a crash
//               costs, made exactly as Morven makes it;
//   limit:      the job's limit. USERS.DAT read once from the start in blocks
//               of 94 records (65,236 bytes); a positioned write of each
//               record that the run changes and of no other; after a block's
//               records, its change lines appended to LOGS/MORVEN.LOG in one
//               write;
//   per record: per record a read of 694 bytes, a move back of 694 and a
//               write of 694; per corrected field two appends of its change
//               line's halves: the loop the pass made before it read blocks.
//
// After either loop USERS.DAT's and the log's written data are flushed to
// the disk (fdatasync), as Morven flushes them before its closing lines.
//
// The change lines are exactly the bytes Morven logs, and which records
// change is decided by their bytes; both are worked out before the clock
// starts with the rules library, so the timed loops do nothing but I/O. (The
// loops write back the records as they read them: the same bytes to the
// device as corrected ones.)
//
// Each floor runs in a child process of its own, so the change lines it holds
// never count in the bench's memory, nor in that of a Morven started
// afterwards.
#pragma once

#include "board.h"

enum class Floor {
  kLimit,
  kPerRecord,
};

struct FloorResult {
  bool ok = false;
  double copy_seconds = 0;  // the copy, flush and rename
  double loop_seconds = 0;  // opens, the loop, closes
  double cpu_seconds = 0;   // user + system, of the copy and the loop
  long long log_bytes = 0;  // change-line bytes appended
};

// Times the copy, then the loop of `floor`, on `board` as RestoreBoard() left
// it.
FloorResult TimeFloor(const Board& board, Floor floor);
