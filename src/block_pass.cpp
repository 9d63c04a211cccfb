// The block pass: a block of records read, each record made in memory
// (corrected, or put back), the block handed on, the changed ones written
// back and logged.
#include "block_pass.h"

#include <algorithm>
#include <cstring>

#include "activity_log.h"
#include "config.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/memory.h"
#include "host/process.h"
#include "print.h"

namespace {

// How many times a record that keeps changing under a shared read is read
// before its last reading is taken as it is.
constexpr int kReadingsAtMost = 100;

// Reads record `i` of the block again, at its place in the file, until two
// readings agree: a write that came while it was read may have left it
// part old, part new. False when a reading failed.
bool ReadUntilSteady(DataFile& users_file, Block* block, int i) {
  char* const first = block->Record(i);
  char* const again = block->second_reading + i * kUserRecordSize;
  for (int n = 2; std::memcmp(first, again, kUserRecordSize) != 0; ++n) {
    std::memcpy(first, again, kUserRecordSize);
    if (n == kReadingsAtMost) return true;
    if (users_file.Seek(block->Start(i), 0) != block->Start(i) ||
        users_file.Read(again, kUserRecordSize) !=
            static_cast<int>(kUserRecordSize)) {
      return false;
    }
  }
  return true;
}

// The records read into the block read a second time, each until two
// readings agree (Block::second_reading); the position is left after them.
// A record missing from the second reading (the file was cut meanwhile) is
// no longer in the block. False when a reading failed.
bool ReadAgain(DataFile& users_file, Block* block) {
  const long start = block->Start(0);
  const unsigned length = block->count * kUserRecordSize;
  if (users_file.Seek(start, 0) != start) return false;
  const int got = users_file.Read(block->second_reading, length);
  if (got < 0) return false;
  block->count =
      std::min(block->count, got / static_cast<int>(kUserRecordSize));
  for (int i = 0; i < block->count; ++i) {
    if (!ReadUntilSteady(users_file, block, i)) return false;
  }
  const long end = block->Start(block->count);
  return users_file.Seek(end, 0) == end;
}

// Reads the next `wanted` records at the position into the block. Returns
// false when fewer came whole (those that did are kept).
bool ReadBlock(DataFile& users_file, int wanted, Block* block) {
  const unsigned length = wanted * kUserRecordSize;
  const int got = users_file.Read(block->records, length);
  block->count = got > 0 ? got / static_cast<int>(kUserRecordSize) : 0;
  if (block->second_reading != nullptr && block->count > 0 &&
      !ReadAgain(users_file, block)) {
    block->count = 0;  // none of them known to be read whole
    return false;
  }
  return block->count == wanted;
}

}  // namespace

bool CorrectRecord(Block* block, int i) {
  char* record = block->Record(i);
  const long user = block->first_user + i;
  char* end = block->lines + block->LinesOf(i);
  end = CorrectField(user, record + kAddress1Offset, kAddress1Capacity,
                     block->style, end);
  end = CorrectField(user, record + kAddress2Offset, kAddress2Capacity,
                     block->style, end);
  block->lines_end[i] = static_cast<unsigned>(end - block->lines);
  // A field the rules lowered and rebuilt as it was ("PO 5") has its line
  // but not its bytes changed.
  constexpr std::size_t kAddress1Size = 1 + kAddress1Capacity;
  const char* const before = block->fields_read[i];
  const char* const after = record + kFieldsOffset;
  const bool first = std::memcmp(before, after, kAddress1Size) != 0;
  const bool second = std::memcmp(before + kAddress1Size, after + kAddress1Size,
                                  kFieldsSize - kAddress1Size) != 0;
  block->fields += (first ? 1 : 0) + (second ? 1 : 0);
  block->changed[i] = first || second;
  return true;
}

namespace {

// Makes the records of the block in order, up to the first one not read
// whole or not made (*failed). A signal that asks the run to stop is obeyed
// between two records: it stops the block there, and *interrupted says so.
// Returns how many records were made.
int MakeBlock(Block* block, int wanted, bool* interrupted, bool* failed) {
  for (int i = 0; i < wanted; ++i) {
    if (host::InterruptSignal() != 0) {
      *interrupted = true;
      return i;
    }
    if (i == block->count) return i;
    std::memcpy(block->fields_read[i], block->Record(i) + kFieldsOffset,
                kFieldsSize);
    if (!block->fix(block, i)) {
      *failed = true;
      return i;
    }
    block->fields_after[i] = block->fields;
  }
  return wanted;
}

// Whether the board may have had the file since the block was read: the
// file's lease, held when it was read, may have been ended by the kernel
// meanwhile (Morven stopped past the lease-break time). Asked before every
// write, it costs no system call while the lease is surely held.
bool BoardMayHaveHadIt(DataFile& users_file) {
  return host::BoardWants(users_file.handle) == host::Want::kStale;
}

// Puts back record `i` of the block after a write took only its first
// `written` bytes: of those, only its address fields may differ from what
// was read. True when the record is in the file as it was read.
bool PutBack(DataFile& users_file, const Block& block, int i,
             unsigned written) {
  if (written <= kFieldsOffset) return true;
  // Where the board may have written the record since, it is left as cut.
  if (BoardMayHaveHadIt(users_file)) return false;
  const auto length = static_cast<unsigned>(
      std::min<std::size_t>(written - kFieldsOffset, kFieldsSize));
  return users_file.WriteAt(
             block.fields_read[i], length,
             block.Start(i) + static_cast<long>(kFieldsOffset)) ==
         static_cast<int>(length);
}

// Whether the file is held by its lease, so that nobody else has it open.
bool HeldAlone(DataFile& users_file) {
  const host::Want want = host::BoardWants(users_file.handle);
  return want == host::Want::kNobody || want == host::Want::kBoard;
}

// How many of the first `n` records of the block lie whole inside the file
// as it is now: `n`, fewer when it was cut meanwhile, 0 when its length
// cannot be measured. Under the lease the block was read under nobody else
// has the file open: what was read whole is inside still.
int RecordsInside(DataFile& users_file, const Block& block, int n) {
  if (HeldAlone(users_file)) return n;
  const long length = users_file.Filelength();
  if (length < block.Start(0)) return 0;
  const long whole = (length - block.Start(0)) / kUserRecordSize;
  return static_cast<int>(std::min<long>(n, whole));
}

// Writes back the changed records among the first `n` of the block, a run of
// adjacent ones in one write. Only a record whose bytes changed is written:
// a record that Morven does not change is never rewritten under a board that
// may have updated it, and none past the end of the file. Before each write
// the lease the block was read under is known to hold still; where it may
// not, the block stops there (BoardMayHaveHadIt()). Returns how many of the
// `n` are in the file as made: `n`, or the index of the first one not
// written whole (put back as read when a write cut it in two; when even
// that fails, its user goes into *cut_user).
int WriteChanged(DataFile& users_file, const Block& block, int n,
                 long* cut_user) {
  int inside = -1;  // measured before the block's first write
  for (int i = 0; i < n;) {
    if (!block.changed[i]) {
      ++i;
      continue;
    }
    if (BoardMayHaveHadIt(users_file)) return i;
    if (inside == -1) inside = RecordsInside(users_file, block, n);
    if (i >= inside) return i;
    int end = i + 1;
    while (end < inside && block.changed[end]) ++end;
    const unsigned length = (end - i) * kUserRecordSize;
    const int written =
        users_file.WriteAt(block.Record(i), length, block.Start(i));
    if (written != static_cast<int>(length)) {
      const int whole =
          written > 0 ? written / static_cast<int>(kUserRecordSize) : 0;
      const unsigned cut =
          written > 0 ? static_cast<unsigned>(written) % kUserRecordSize : 0;
      if (cut > 0 && !PutBack(users_file, block, i + whole, cut)) {
        *cut_user = block.first_user + i + whole;
      }
      return i + whole;
    }
    i = end;
  }
  return n;
}

// The progress line of ColorPrint's "%c@%cProcessing user @%c%ld @%cof
// @%c%ld@%c." with 13, 14, 10, the user, 14, 10, the count and 14. It is kept
// composed and only the user's number and what follows it are written anew.
// (No letter after a \x0E or \x0A below is a hex digit.)
class ProgressLine {
 public:
  explicit ProgressLine(long users) {
    user_at_ = Append(text_, "\r@\x0EProcessing user @\x0A");
    char* end = AppendNumber(Append(tail_, " @\x0Eof @\x0A"), users);
    tail_end_ = Append(end, "@\x0E.");
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line for `user`.
  void Show(ColorPrint& out, long user) {
    char* end = AppendNumber(user_at_, user);
    *Append(end, tail_, static_cast<std::size_t>(tail_end_ - tail_)) = '\0';
    out.LineOut(text_);
  }

 private:
  char text_[96];
  char* user_at_;
  char tail_[48];
  char* tail_end_;
};

// A board under an emulator whose sharing our locks refuse (byte locks,
// dosemu2's lock directories) opens the host file first and, refused, tries
// again at once: let go at every block, it would come back at every block,
// and each let-go costs a pause. Where the host tells that the board would
// be refused once in (host::BoardWouldBeRefused()), it is kept out;
// otherwise a board that wants the file is let in no sooner than this after
// it was last let in (or looked at), so that one that can get in waits about
// as long at most, and one that cannot costs a let-go that often at most.
constexpr long long kLetInEveryMs = 2;

// Whether the board that wants the file is let in now: always where what
// was read may be stale (it is read again); else once kLetInEveryMs have
// passed since `*looked_ms`, unless it would be refused once in.
bool LetInNow(DataFile& users_file, host::Want want, long long* looked_ms) {
  if (want == host::Want::kStale) return true;
  if (want != host::Want::kBoard) return false;
  const long long now = host::CoarseMilliseconds();
  if (now - *looked_ms < kLetInEveryMs) return false;
  if (host::BoardWouldBeRefused(users_file.handle)) {
    *looked_ms = now;
    return false;
  }
  return true;
}

}  // namespace

BlockBuffer::BlockBuffer()
    : records_(static_cast<char*>(AllocMem(kBlockBytes))) {}

BlockBuffer::~BlockBuffer() { host::FreeParagraphs(records_); }

// A board that wants the file (host::BoardWants()) gets it between two
// blocks, no sooner than kLetInEveryMs after it was last let in: the block in
// hand is committed, the board let in (host::LetBoardIn(): the file stays
// open and locked, so only a board that takes no locks comes in, with its
// record locks) and, within the retry window, the file taken back
// (DataFile::LetBoardIn()); the pass goes on from the next record with a
// fresh read. A block is committed only while the lease it was read under is
// still held: one the kernel may have ended meanwhile (Morven stopped past
// the lease-break time: host::Want::kStale) is dropped, its lines with it,
// and read again once the file is held again. A commit that stops short
// because the lease may have gone meanwhile (a write of WriteBackAndLog() is
// made only while it surely holds) has its records from there read again the
// same way.
PassResult PassOver(HeldFile held, Block* block, long users, bool show_progress,
                    BlockCommit commit) {
  ColorPrint out;
  ProgressLine progress(users);
  const auto show = [&](long user) {
    if (show_progress) progress.Show(out, user);
  };
  DataFile& users_file = held.file;
  block->fields = 0;
  long long looked_ms = host::CoarseMilliseconds() - kLetInEveryMs;
  for (long first = 1; first <= users;) {
    block->first_user = first;
    if (LetInNow(users_file, host::BoardWants(users_file.handle), &looked_ms)) {
      const bool retaken = users_file.LetBoardIn(held.path, block->Start(0));
      looked_ms = host::CoarseMilliseconds();
      if (!retaken) {
        if (host::InterruptSignal() != 0) {
          if (first > 1) show(first - 1);
          return PassResult::kInterrupted;
        }
        show(first);
        return PassResult::kNotRetaken;
      }
    }
    const int wanted =
        static_cast<int>(std::min<long>(kUsersPerBlock, users - first + 1));
    const long fields_before = block->fields;
    const bool whole = ReadBlock(users_file, wanted, block);
    bool interrupted = false;
    bool failed = false;
    const int made = MakeBlock(block, wanted, &interrupted, &failed);
    if (BoardMayHaveHadIt(users_file)) {
      block->fields = fields_before;  // read again under the next hold
      continue;
    }
    const int done = commit(users_file, *block, made);
    if (done < made && BoardMayHaveHadIt(users_file)) {
      // The records before `done` were written while the lease held; the
      // rest are read again under the next hold.
      block->fields = done == 0 ? fields_before : block->fields_after[done - 1];
      first += done;
      continue;
    }
    if (done < made || failed || (!interrupted && !whole)) {
      show(first + done);
      return PassResult::kFailed;
    }
    if (interrupted) {
      if (first + done > 1) show(first + done - 1);
      return PassResult::kInterrupted;
    }
    show(first + block->count - 1);
    first += kUsersPerBlock;
  }
  return PassResult::kDone;
}

// A run of adjacent changed records goes in one write. Each write is made
// only while the lease the block was read under surely holds (not
// host::Want::kStale): where it may have gone, the block stops at that
// write. Nothing is written past the end of the file: under the lease it is
// as the block was read; without one its length is measured before the
// block's first write, and a record that no longer lies whole inside it
// stops the block. A write cut short inside a record is followed by the
// record's bytes as they were read, put back; when even that fails, the user
// goes into *cut_user and the log names the backup the pass made (USERS.DBK,
// or an undo's USERS.UBK).
int WriteBackAndLog(DataFile& users_file, const Block& block, int n,
                    long* cut_user, const char* backup_name) {
  const long cut_before = *cut_user;
  const int done = WriteChanged(users_file, block, n, cut_user);
  const unsigned lines = block.LinesOf(done);
  if (lines > 0) LogLines(block.lines, lines);
  if (*cut_user != cut_before) {
    LogFormat("User #%ld may be partly written; restore it from %s.%c%c",
              *cut_user, backup_name, 13, 10);
  }
  return done;
}
