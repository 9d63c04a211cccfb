// The dry run: the pass read as a run would make it, its change lines and
// summary on standard output, nothing written.
#include "dry_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "block_pass.h"
#include "board_files.h"
#include "host/process.h"
#include "print.h"
#include "screen/console.h"
#include "telegard.h"

namespace {

// Shows change lines ended by LF (LineStyle::kScreen) as lines of their own.
// They go to the screen through host::PutText, not ColorPrint: they are text
// from the file, shown as it is, with no markup to escape, each ended by CR
// LF as the log's lines, and a block's lines reach the terminal in one tick.
void ShowLines(const char* lines, unsigned length) {
  const char* const end = lines + length;
  while (lines < end) {
    const char* const line_end = std::find(lines, end, '\n');
    host::PutText(lines, static_cast<std::size_t>(line_end - lines));
    host::PutText("\r\n", 2);
    lines = line_end + 1;
  }
  host::ScreenTick();
}

// The lines of a dry run whose standard output is the screen, below the
// progress line once the pass has drawn it: the file, still held, read again
// from its start. Returns as PassOver() does.
PassResult ShowLinesBelowTheProgress(HeldFile held, Block* block, long users) {
  if (held.file.Seek(0, 0) != 0) return PassResult::kFailed;
  ColorPrint out;
  out.Print("@M@N");  // in the screen's own colours, as a log's lines
  return PassOver(held, block, users, /*show_progress=*/false,
                  [](DataFile&, const Block& read, int n) {
                    ShowLines(read.lines, read.LinesOf(n));
                    return n;
                  });
}

enum class PrintResult {
  kPrinted,
  kNoOutput,     // standard output took no more
  kNotReopened,  // the file could not be opened again (the board may have
                 // changed it in between)
};

// Prints a dry run's lines on standard output. A reader that does not keep
// up (a pager waiting for its user) must not keep USERS.DAT open, which
// would keep a run from having its lease: what standard output does not
// take at once is written with the file let go, which is then opened again
// at the same place, within the retry window.
PrintResult PrintLines(DataFile& users_file, const char* path,
                       const char* lines, unsigned length) {
  const long taken = host::WriteStandardOutput(lines, length, /*wait=*/false);
  if (taken < 0) return PrintResult::kNoOutput;
  if (taken == static_cast<long>(length)) return PrintResult::kPrinted;
  const long resume = users_file.Seek(0, 1);
  users_file.Close();
  const long rest = static_cast<long>(length) - taken;
  if (host::WriteStandardOutput(lines + taken, rest, /*wait=*/true) != rest) {
    return PrintResult::kNoOutput;
  }
  if (resume < 0 || !ReopenUsers(users_file, kOpenReadDenyNone, path) ||
      users_file.Seek(resume, 0) != resume) {
    return PrintResult::kNotReopened;
  }
  return PrintResult::kPrinted;
}

// "Dry run: N users read, M fields would change, nothing written.", with
// `would` for "would change".
void ComposeSummary(char* out, std::size_t size, long users, long fields,
                    const char* would) {
  (void)std::snprintf(out, size,
                      "Dry run: %ld user%s read, %ld field%s %s, nothing "
                      "written.",
                      users, users == 1 ? "" : "s", fields,
                      fields == 1 ? "" : "s", would);
}

// The summary on the screen, and on standard output when it is not the
// screen; false when standard output did not take it.
bool ShowSummary(long users, long fields, bool lines_on_screen,
                 const char* would) {
  char summary[128];
  ComposeSummary(summary, sizeof summary, users, fields, would);
  ColorPrint out;
  if (lines_on_screen) {
    out.Print("@%c%s@M", 14, summary);
    return true;
  }
  const std::size_t length = std::strlen(summary);
  summary[length] = '\n';
  if (host::WriteStandardOutput(summary, length + 1, /*wait=*/true) !=
      static_cast<long>(length + 1)) {
    return false;
  }
  summary[length] = '\0';
  out.Print("@M%s@M", summary);
  return true;
}

}  // namespace

DryRunResult DryRun(long users, bool lines_on_screen) {
  return DryRunWith(users, lines_on_screen, &CorrectRecord, "would change");
}

DryRunResult DryRunWith(long users, bool lines_on_screen, RecordFix fix,
                        const char* would) {
  DataFile users_file;
  const BlockBuffer buffer;
  const BlockBuffer second_reading;
  if (buffer.records() == nullptr || second_reading.records() == nullptr) {
    return DryRunResult::kNoMemory;
  }

  // Shared with every reader and writer, so that the board is never kept
  // from the file: a record a write changed while it was read is read again.
  char path[kPathBufferSize];
  if (!OpenUsers(users_file, kOpenReadDenyNone, path)) {
    return DryRunResult::kNotOpened;
  }

  Block block;
  block.records = buffer.records();
  block.second_reading = second_reading.records();
  block.style = lines_on_screen ? LineStyle::kScreen : LineStyle::kData;
  block.fix = fix;
  long fields = 0;
  PrintResult printed = PrintResult::kPrinted;  // PrintLines()'s last result
  // Each block's lines go out as they come, unless they are for the screen.
  const auto print = [&](DataFile& file, const Block& read, int n) {
    fields = read.fields;
    const unsigned length = read.LinesOf(n);
    if (lines_on_screen || length == 0) return n;
    printed = PrintLines(file, path, read.lines, length);
    return printed == PrintResult::kPrinted ? n : 0;
  };
  const HeldFile held{users_file, path};
  PassResult pass =
      PassOver(held, &block, users, /*show_progress=*/true, print);
  if (pass == PassResult::kDone && lines_on_screen) {
    pass = ShowLinesBelowTheProgress(held, &block, users);
  }
  users_file.Close();
  if (printed == PrintResult::kNoOutput) return DryRunResult::kNoOutput;
  if (printed == PrintResult::kNotReopened || pass == PassResult::kNotRetaken) {
    return DryRunResult::kNotOpened;
  }
  if (pass == PassResult::kFailed) return DryRunResult::kReadFailed;
  if (pass == PassResult::kInterrupted) return DryRunResult::kInterrupted;
  return ShowSummary(users, fields, lines_on_screen, would)
             ? DryRunResult::kDone
             : DryRunResult::kNoOutput;
}
