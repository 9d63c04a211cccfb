// The pass over the user database: a block of records read, each record
// made in memory (corrected, or put back), the changed ones written back
// and logged.
#include "user_database_pass.h"

#include <algorithm>
#include <cstring>

#include "activity_log.h"
#include "backup.h"
#include "config.h"
#include "data_files.h"
#include "host/memory.h"
#include "host/process.h"
#include "print.h"

namespace {

// The two address fields lie side by side; whether a record changed is
// decided by these bytes against what was read.
constexpr std::size_t kFieldsOffset = kAddress1Offset;
constexpr std::size_t kFieldsSize =
    kAddress2Offset + 1 + kAddress2Capacity - kAddress1Offset;
static_assert(kAddress2Offset == kAddress1Offset + 1 + kAddress1Capacity);

// Reads the next `wanted` records at the position into the block. Returns
// false when fewer came whole (those that did are kept).
bool ReadBlock(DataFile& users_file, int wanted, Block* block) {
  const unsigned length = wanted * kUserRecordSize;
  const int got = users_file.Read(block->records, length);
  block->count = got > 0 ? got / static_cast<int>(kUserRecordSize) : 0;
  return got == static_cast<int>(length);
}

}  // namespace

bool CorrectRecord(Block* block, int i) {
  char* record = block->Record(i);
  const long user = block->first_user + i;
  char before[kFieldsSize];
  std::memcpy(before, record + kFieldsOffset, kFieldsSize);
  char* end = block->lines + block->LinesOf(i);
  end = CorrectField(user, record + kAddress1Offset, kAddress1Capacity,
                     block->style, end);
  end = CorrectField(user, record + kAddress2Offset, kAddress2Capacity,
                     block->style, end);
  block->lines_end[i] = static_cast<unsigned>(end - block->lines);
  // A field the rules lowered and rebuilt as it was ("PO 5") has its line
  // but not its bytes changed.
  constexpr std::size_t kAddress1Size = 1 + kAddress1Capacity;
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
    if (!block->fix(block, i)) {
      *failed = true;
      return i;
    }
  }
  return wanted;
}

// Writes back the changed records among the first `n` of the block, a run of
// adjacent ones in one write. Only a record whose bytes changed is written:
// a record that Morven does not change is never rewritten under a board that
// may have updated it. Returns how many of the `n` are in the file as
// corrected: `n`, or the index of the first one a write did not take whole.
int WriteChanged(DataFile& users_file, const Block& block, int n) {
  for (int i = 0; i < n;) {
    if (!block.changed[i]) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < n && block.changed[end]) ++end;
    const unsigned length = (end - i) * kUserRecordSize;
    const int written =
        users_file.WriteAt(block.Record(i), length, block.Start(i));
    if (written != static_cast<int>(length)) {
      return i +
             (written > 0 ? written / static_cast<int>(kUserRecordSize) : 0);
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

}  // namespace

BlockBuffer::BlockBuffer()
    : records_(static_cast<char*>(AllocMem(kBlockBytes))) {}

BlockBuffer::~BlockBuffer() { host::FreeParagraphs(records_); }

PassResult PassOver(DataFile& users_file, Block* block, long users,
                    bool show_progress, BlockCommit commit) {
  ColorPrint out;
  ProgressLine progress(users);
  const auto show = [&](long user) {
    if (show_progress) progress.Show(out, user);
  };
  block->fields = 0;
  for (long first = 1; first <= users; first += kUsersPerBlock) {
    block->first_user = first;
    const int wanted =
        static_cast<int>(std::min<long>(kUsersPerBlock, users - first + 1));
    const bool whole = ReadBlock(users_file, wanted, block);
    bool interrupted = false;
    bool failed = false;
    const int made = MakeBlock(block, wanted, &interrupted, &failed);
    const int done = commit(users_file, *block, made);
    if (done < made || failed || (!interrupted && !whole)) {
      show(first + done);
      return PassResult::kFailed;
    }
    if (interrupted) {
      if (first + done > 1) show(first + done - 1);
      return PassResult::kInterrupted;
    }
    show(first + block->count - 1);
  }
  return PassResult::kDone;
}

int WriteBackAndLog(DataFile& users_file, const Block& block, int n) {
  const int done = WriteChanged(users_file, block, n);
  const unsigned lines = block.LinesOf(done);
  if (lines > 0) LogLines(block.lines, lines);
  return done;
}

CorrectResult HoldUsersForUpdate(DataFile& users_file, char* path) {
  if (!OpenUsers(users_file, kOpenUpdate, path)) {
    return CorrectResult::kNotOpened;
  }
  if (!BackupStillCurrent(users_file, path)) {
    users_file.Close();
    return host::InterruptSignal() != 0 ? CorrectResult::kInterrupted
                                        : CorrectResult::kBackupFailed;
  }
  return CorrectResult::kDone;
}

// The directory comes from CONFIG.TG: an "@" in it is shown as itself.
void ShowClosingLines(const char* summary) {
  ColorPrint out;
  char shown[2 * kConfigPathFieldSize * 2];
  EscapeMarkup(LogPath(), shown, sizeof shown);
  if (LogIntact()) {
    out.Print("@MChanges logged in %sMORVEN.LOG@M", shown);
  } else {
    out.Print("@MWARNING: Changes could not be logged in %sMORVEN.LOG.@M",
              shown);
  }
  ShowNoticeWarnings();
  if (summary != nullptr) out.LineOut(summary);
  out.Print("Done!@M");
}

CorrectResult Correct(long users) {
  DataFile users_file;
  const BlockBuffer buffer;
  if (buffer.records() == nullptr) return CorrectResult::kNoMemory;

  char path[kPathBufferSize];
  if (const CorrectResult held = HoldUsersForUpdate(users_file, path);
      held != CorrectResult::kDone) {
    return held;
  }

  Block block;
  block.records = buffer.records();
  const PassResult pass = PassOver(users_file, &block, users,
                                   /*show_progress=*/true, &WriteBackAndLog);
  // A failed close may be the first word of a failed write.
  const bool closed = users_file.Close() == 0;
  if (pass == PassResult::kInterrupted && closed) {
    return CorrectResult::kInterrupted;
  }
  if (pass != PassResult::kDone || !closed) return CorrectResult::kFailed;
  ShowClosingLines();
  return CorrectResult::kDone;
}
