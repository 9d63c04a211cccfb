// The pass over the user database, USERS.DAT in the data directory: its
// records read a block at a time, every record's two address fields
// corrected in memory (or, for an undo, put back from the backup), and what
// a caller does with each block's records; Correct() writes them back in
// place and logs them.
#pragma once

#include <type_traits>

#include "change_line.h"
#include "datafile.h"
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

// A callable given to the pass: a function, kept by its address, or any
// other callable (a lambda), kept by reference, which must then outlive
// every use of this.
template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  FunctionRef(R (*function)(Args...))
      : function_(function), call_([](const FunctionRef& self, Args... args) {
          return self.function_(args...);
        }) {}

  template <typename F, typename = std::enable_if_t<!std::is_same_v<
                            std::remove_cvref_t<F>, FunctionRef>>>
  FunctionRef(F&& callable)
      : target_(const_cast<void*>(static_cast<const void*>(&callable))),
        call_([](const FunctionRef& self, Args... args) {
          return (*static_cast<std::remove_reference_t<F>*>(self.target_))(
              args...);
        }) {}

  R operator()(Args... args) const { return call_(*this, args...); }

 private:
  void* target_ = nullptr;
  R (*function_)(Args...) = nullptr;
  R (*call_)(const FunctionRef&, Args...);
};

struct Block;

// What the pass makes of record `i` of a block read, in memory: it changes
// the bytes of the record's two address fields (kFieldsOffset, kFieldsSize;
// no other byte), sets block->changed[i], composes its lines after those of
// the records before it (block->lines_end[i]) and counts in block->fields
// the fields whose bytes it changed. False when it could not (a file it
// needs could not be read): the pass stops at that record.
using RecordFix = FunctionRef<bool(Block* block, int i)>;

// The run's RecordFix: corrects the record's two address fields by the
// rules, with a change line for each field the rules report.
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

enum class CorrectResult {
  kDone,
  kNoMemory,       // no memory for the buffer
  kNotOpened,      // USERS.DAT not opened for reading and writing (also when
                   // a signal ended the open's retry window)
  kFailed,         // a read or write failed, or fewer than `users` records
                   // could be read: the records before the failing one are
                   // corrected and logged; none from it on is written
  kInterrupted,    // a signal asked the run to stop (host/process.h),
                   // obeyed before the next record: the records before it
                   // are corrected and logged, the rest not touched
  kBackupFailed,   // USERS.DAT, held, could not be backed up (Backup()):
                   // nothing is written
  kUsersIsBackup,  // USERS.DAT is the very file USERS.DBK is (nothing is
                   // written)
  kRecordCut,      // as kFailed, and a write cut one record in two and its
                   // bytes could not be put back: that user's record may be
                   // partly written
  kNotRetaken,     // USERS.DAT, let go for a board's open that waited, was
                   // kept by the board past the retry window: the records
                   // before the one shown are corrected and logged, the
                   // rest not touched
};

// Where a pass that writes hands its blocks (Correct(), Undo()): the changed
// records among the first `n` written back, then the lines of those that
// reached the file logged, so the log never names a change that did not. A
// record cut in two and not put back goes into *cut_user, and the log says to
// restore it from `backup_name`. Returns how many records are done: `n`, or
// the index of the first one not in the file as made.
int WriteBackAndLog(DataFile& users_file, const Block& block, int n,
                    long* cut_user, const char* backup_name = kUsersBackupName);

// USERS.DAT held for a pass that writes: opened for reading and writing and
// shut to every other program (within the retry window), then copied, as
// held, to the backup `backup_name` (Backup()). kDone with the file held,
// its path in `path` (80 bytes); kNotOpened, kInterrupted, kUsersIsBackup,
// kNotRetaken (the board, let in during the copy, kept the file) or
// kBackupFailed (no whole backup made; also for a file of no whole record)
// with the file closed and the old backup as it was.
CorrectResult HoldUsersForUpdate(DataFile& users_file, char* path,
                                 const char* backup_name);

// USERS.DAT let go after a pass that writes: after a completed pass what
// was written is flushed to the disk first, and the file is closed. kDone
// when the pass was done and both succeeded; kInterrupted for a pass a
// signal stopped (kFailed should the close fail); kFailed otherwise (a
// flush or close that fails may be the first word of a failed write), or
// kRecordCut when `cut_user` names a record a write left cut in two.
CorrectResult LetGoOfUsers(DataFile& users_file, PassResult pass,
                           long cut_user);

// The closing lines of a completed pass that writes: the log flushed to the
// disk (FlushLog()), then where its changes are logged, or a warning that
// the log lost them or was never opened; then `summary` (colour markup,
// ending in "@M") when given; then "Done!".
void ShowClosingLines(const char* summary = nullptr);

// Corrects records 1 to `users` in place, logging each corrected field and
// showing the progress. The records are read in blocks, and only those whose
// bytes the correction changed are written back. Before the first record
// USERS.DAT is held and backed up to USERS.DBK; after the last, USERS.DAT is
// flushed (LetGoOfUsers()). A completed pass closes with ShowClosingLines(). On
// kRecordCut, the user whose record may be partly written goes into
// *cut_user (when given).
CorrectResult Correct(long users, long* cut_user = nullptr);

// The pass of Correct() once USERS.DAT is held (`users_file`, opened from
// `path`) and backed up, in `buffer`'s block; it lets go of the file.
CorrectResult CorrectHeld(DataFile& users_file, char* path,
                          const BlockBuffer& buffer, long users,
                          long* cut_user = nullptr);
