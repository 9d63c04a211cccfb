// The block pass over USERS.DAT that a run, a dry run and an undo share:
// its records read a block at a time into one buffer, each record made in
// memory by the block's RecordFix (the run's correction, or an undo's put
// back), each block's records handed to a BlockCommit; WriteBackAndLog() the
// commit of a pass that writes.
#pragma once

#include "change_line.h"
#include "datafile.h"
#include "function_ref.h"
#include "telegard.h"

// The pass reads this many records at a time into its one buffer: 65,236
// bytes, the most whole records under 64 KiB.
inline constexpr int kUsersPerBlock = 94;
inline constexpr unsigned kBlockBytes = kUsersPerBlock * kUserRecordSize;

// The two address fields lie side by side: the only bytes of a record that
// a pass changes.
inline constexpr std::size_t kFieldsOffset = kAddress1Offset;
inline constexpr std::size_t kFieldsSize =
    kAddress2Offset + 1 + kAddress2Capacity - kAddress1Offset;
static_assert(kAddress2Offset == kAddress1Offset + 1 + kAddress1Capacity);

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

struct Block;

// What the pass makes of record `i` of a block read, in memory: it changes
// the bytes of the record's two address fields (kFieldsOffset, kFieldsSize;
// no other byte), sets block->changed[i], composes its lines after those of
// the records before it (block->lines_end[i]) and counts in block->fields
// the fields whose bytes it changed. False when it could not (a file it
// needs could not be read): the pass stops at that record.
using RecordFix = FunctionRef<bool(Block* block, int i)>;

// The run's RecordFix, a block's own unless it is given another: corrects the
// record's two address fields by the rules, with a change line for each field
// the rules report.
bool CorrectRecord(Block* block, int i);

// One block of the pass: the records read whole, as `fix` made them in
// memory, with which of them changed and the lines of each, in user order.
struct Block {
  char* records = nullptr;  // the pass's buffer, kBlockBytes
  LineStyle style = LineStyle::kLog;
  RecordFix fix = &CorrectRecord;
  // A second buffer of kBlockBytes, for a pass that reads the file shared
  // with writers (a dry run): each record is then read again until two
  // readings of it agree, so that one a write changed while it was read,
  // perhaps half written, is taken as the write left it. Null: read once.
  char* second_reading = nullptr;
  long first_user = 1;  // the user number of the first record
  int count = 0;        // records read whole
  long fields = 0;      // fields whose bytes changed since the pass began
  // `fields` once each record was made.
  long fields_after[kUsersPerBlock] = {};
  bool changed[kUsersPerBlock] = {};
  // Each record's address fields as read, before `fix` made them.
  char fields_read[kUsersPerBlock][kFieldsSize] = {};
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

// What the pass hands each block's records to, once `fix` made them: called
// with the file, the block and `n`, the records made, it returns how many
// of the `n` are done.
using BlockCommit = FunctionRef<int(DataFile& file, const Block& block, int n)>;

enum class PassResult {
  kDone,         // every record read and committed
  kFailed,       // a record could not be read whole or made, or a commit
                 // stopped short: the records before the failing one are
                 // committed, and it is the one the progress line shows
  kInterrupted,  // a signal (host/process.h) stopped the pass between two
                 // records: those before it are committed, and the last of
                 // them is shown
  kNotRetaken,   // the board let in kept the file past the retry window:
                 // the records before the one shown are committed, the
                 // rest untouched
};

// USERS.DAT as a pass holds it: the open file, and its path for the notice
// of a wait.
struct HeldFile {
  DataFile& file;
  const char* path;
};

// Makes records 1 to `users` of the held file from its position, a block at
// a time into `block` (its buffer, style and fix set), in user order,
// handing each block's records to `commit`; a signal is obeyed between two
// records. The progress line, "Processing user N of M.", shows the last
// record done after each block (none without `show_progress`). A board that
// wants the file is let in between two blocks, unless it would be refused
// once in (host::BoardWouldBeRefused()); a block that may be stale is read
// again before it is committed.
PassResult PassOver(HeldFile held, Block* block, long users, bool show_progress,
                    BlockCommit commit);

// Where a pass that writes hands its blocks (Correct(), Undo()): the changed
// records among the first `n` written back, then the lines of those that
// reached the file logged, so the log never names a change that did not. A
// record cut in two and not put back goes into *cut_user, and the log says to
// restore it from `backup_name`. Returns how many records are done: `n`, or
// the index of the first one not in the file as made.
int WriteBackAndLog(DataFile& users_file, const Block& block, int n,
                    long* cut_user, const char* backup_name = kUsersBackupName);
