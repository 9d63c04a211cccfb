// The pass over the user database, USERS.DAT in the data directory: its
// records read a block at a time, every record's two address fields
// corrected in memory, and what a caller does with each block's corrected
// records; Correct() writes them back in place and logs them.
#pragma once

#include <type_traits>

#include "change_line.h"
#include "datafile.h"
#include "telegard.h"

// The pass reads this many records at a time into its one buffer: 65,236
// bytes, the most whole records under 64 KiB.
inline constexpr int kUsersPerBlock = 94;
inline constexpr unsigned kBlockBytes = kUsersPerBlock * kUserRecordSize;

// The pass's one reused buffer of kBlockBytes: a host memory block, so that
// no memory for it ends the run as the program's own blocks do, given back
// when the pass ends. Null when there was none.
class BlockBuffer {
 public:
  BlockBuffer();
  ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  char* records() const { return records_; }

 private:
  char* records_;
};

// One block of the pass: the records read whole, as corrected in memory,
// with which of them changed and the change lines of each, in user order.
struct Block {
  char* records = nullptr;  // the pass's buffer, kBlockBytes
  LineStyle style = LineStyle::kLog;
  long first_user = 1;  // the user number of the first record
  int count = 0;        // records read whole
  long fields = 0;      // change lines composed since the pass began
  bool changed[kUsersPerBlock] = {};
  // The end in `lines` of the change lines of each record and those before.
  unsigned lines_end[kUsersPerBlock] = {};
  char lines[std::size_t{kUsersPerBlock} * 2 * kLineRoom];

  char* Record(int i) const { return records + i * kUserRecordSize; }
  long Start(int i) const {
    return (first_user - 1 + i) * static_cast<long>(kUserRecordSize);
  }
  // The change lines of the first `n` records.
  unsigned LinesOf(int n) const { return n == 0 ? 0 : lines_end[n - 1]; }
};

// What the pass hands each block's corrected records to: called with the
// file, the block and `n`, the records corrected, it returns how many of
// the `n` are done. It refers to a callable (a function, a lambda) that
// outlives the PassOver() call it is given to.
class BlockCommit {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<
                            std::remove_cvref_t<F>, BlockCommit>>>
  BlockCommit(F&& commit)
      : target_(const_cast<void*>(static_cast<const void*>(&commit))),
        call_([](void* target, DataFile& file, const Block& block, int n) {
          return (*static_cast<std::remove_reference_t<F>*>(target))(file,
                                                                     block, n);
        }) {}

  int operator()(DataFile& file, const Block& block, int n) const {
    return call_(target_, file, block, n);
  }

 private:
  void* target_;
  int (*call_)(void*, DataFile&, const Block&, int);
};

enum class PassResult {
  kDone,         // every record read and committed
  kFailed,       // a record could not be read whole, or a commit stopped
                 // short: the records before the failing one are committed,
                 // and it is the one the progress line shows
  kInterrupted,  // a signal (host/process.h) stopped the pass between two
                 // records: those before it are committed, and the last of
                 // them is shown
};

// Corrects records 1 to `users` of the open file from its position, a block
// at a time into `block` (its buffer and style set), in user order, handing
// each block's corrected records to `commit`. A signal that asks the run to
// stop is obeyed between two records. The progress line, "Processing user
// N of M.", shows the last record done after each block; without
// `show_progress` the screen is left alone.
PassResult PassOver(DataFile& users_file, Block* block, long users,
                    bool show_progress, BlockCommit commit);

enum class CorrectResult {
  kDone,
  kNoMemory,      // no memory for the buffer
  kNotOpened,     // USERS.DAT not opened for reading and writing (also when
                  // a signal ended the open's retry window)
  kFailed,        // a read or write failed, or fewer than `users` records
                  // could be read: the records before the failing one are
                  // corrected and logged; none from it on is written
  kInterrupted,   // a signal asked the run to stop (host/process.h),
                  // obeyed before the next record: the records before it
                  // are corrected and logged, the rest not touched
  kBackupFailed,  // USERS.DAT changed since Backup() copied it in this run
                  // and copying it anew, as the pass now holds it, failed
                  // (nothing is written)
};

// Corrects records 1 to `users` in place, logging each corrected field and
// showing the progress. The records are read in blocks, and only those whose
// bytes the correction changed are written back. Before the first record
// the pass asks BackupStillCurrent(). A completed pass closes with where the
// changes are logged, or with a warning when the log lost them or was never
// opened (LogIntact()).
CorrectResult Correct(long users);
