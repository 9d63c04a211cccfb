// The dry run: what a run (or an undo) would change, on standard output
// only.
#pragma once

#include "block_pass.h"

enum class DryRunResult {
  kDone,
  kNoMemory,     // no memory for the buffer
  kNotOpened,    // USERS.DAT not opened for reading, at the start or again
                 // after standard output kept the dry run waiting
  kReadFailed,   // a read failed, or fewer than `users` records could be
                 // read
  kInterrupted,  // a signal asked the run to stop (host/process.h)
  kNoOutput,     // standard output did not take the lines or the summary
                 // (the pass stops at that block)
};

// A dry run of the pass: records 1 to `users` read as Correct() reads them,
// USERS.DAT opened only for reading, shared with every reader and writer
// (deny-none, kept out only by an open that excludes readers, as a run's),
// each record read until two readings agree (Block::second_reading), and
// nothing written anywhere. Each change line Correct() would log goes,
// in the log's bytes but ended by LF, to standard output as the blocks are
// read; or, with `lines_on_screen` (standard output is the screen), onto
// the screen below the progress line once the pass has drawn it, from a
// second reading of the file, still held (a byte the screen would take as a
// control shown as "?"). Then the summary: "Dry run: N users read, M fields
// would change, nothing written.", on standard output and the screen, M the
// fields whose bytes a run would change (a field the rules lower and rebuild
// as it was has its line, as in the log, but is not counted).
// While standard output waits for a reader that does not keep up,
// USERS.DAT is let go, so that a run may have it meanwhile.
DryRunResult DryRun(long users, bool lines_on_screen);

// The same dry run, with each record made by `fix` in place of the rules
// (an undo's) and the summary's "would change" said as `would` ("would be
// put back").
DryRunResult DryRunWith(long users, bool lines_on_screen, RecordFix fix,
                        const char* would);
