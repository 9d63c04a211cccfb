/*
 * Times the least I/O that a run's work takes, in a child process forked for each measurement. The
 * child first works out the log lines from the pristine USERS.DAT, off the clock, then times the
 * backup copy and one of the two loops over the live file, and sends a FloorResult back through a
 * pipe. Both loops walk the prepared ChangeLines in step with the records, so the board must hold
 * as many users as it says and should be freshly restored.
 */
#include "floor.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "rules.h"
#include "telegard.h"

namespace {

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) +
           static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The records of USERS.DAT read in one block by the limit loop.
constexpr long kRecordsPerBlock = 94;

// Every change line of a pass, in the order Morven writes them: per record
// how many fields it corrects and whether its bytes change, and the two
// halves of each field's line.
struct ChangeLines {
  std::vector<uint8_t> fields;  // per record: 0, 1 or 2
  std::vector<bool> changed;    // per record
  // Halves of 30 and 12 bytes give the ends 30 and 42; each half starts where the one before it
  // ends. The offsets are 32 bits wide, so all the lines together must stay under 4 GiB.
  std::vector<uint32_t> ends;   // end offset in `bytes` of each half
  std::string bytes;
};

// The field's text as the log shows it: the counted characters up to any
// NUL among them.
std::string TextOf(const char* field) {
  // The first byte is the length, read as unsigned so that a count above 127 does not turn
  // negative. A count of 5 over `AB`, a NUL and `CD` gives `AB`.
  const auto length = static_cast<unsigned char>(field[0]);
  return std::string(field + 1, strnlen(field + 1, length));
}

void AddHalf(ChangeLines* lines, const char* text, int n) {
  lines->bytes.append(text, static_cast<std::size_t>(n));
  lines->ends.push_back(static_cast<uint32_t>(lines->bytes.size()));
}

// Corrects the field in place and appends its two halves, or returns 0 and adds nothing when no
// correction is needed. The old text is copied out first because MakeCorrection works on the same
// bytes. A counted text has at most 255 characters, so either half fits the buffer.
int AddField(ChangeLines* lines, long user, char* field, unsigned capacity) {
  if (NeedCorrection(field, capacity) != 1) return 0;
  char half[600];
  const std::string before = TextOf(field);
  AddHalf(lines, half,
          std::snprintf(half, sizeof half, "Processing user #%ld: %s -> ", user,
                        before.c_str()));
  MakeCorrection(field, capacity);
  const std::string after = TextOf(field);
  AddHalf(lines, half,
          std::snprintf(half, sizeof half, "%s%c%c", after.c_str(), 13, 10));
  return 1;
}

bool WorkOutChangeLines(const Board& board, ChangeLines* lines) {
  FILE* f = std::fopen(board.pristine.c_str(), "rb");
  if (f == nullptr) return false;
  lines->fields.reserve(static_cast<std::size_t>(board.users));
  lines->changed.reserve(static_cast<std::size_t>(board.users));
  char record[kUserRecordSize];
  char read[kUserRecordSize];
  long user = 0;
  while (std::fread(record, 1, sizeof record, f) == sizeof record) {
    ++user;
    std::memcpy(read, record, sizeof record);
    int n = AddField(lines, user, record + kAddress1Offset, kAddress1Capacity);
    n += AddField(lines, user, record + kAddress2Offset, kAddress2Capacity);
    lines->fields.push_back(static_cast<uint8_t>(n));
    // Decided by comparing the bytes and not from n, so a record that ends up the same costs the
    // limit loop no write.
    lines->changed.push_back(std::memcmp(read, record, sizeof record) != 0);
  }
  const bool closed = std::fclose(f) == 0;
  // The loops index the per-record vectors up to board.users, so any other number of whole records
  // is a failure.
  return closed && user == board.users;
}

bool CopyBackup(const Board& board) {
  const std::string data = board.dir + "/DATA/";
  const std::string temporary = data + ".floor-backup";
  const int in = open(board.UsersPath().c_str(), O_RDONLY | O_CLOEXEC);
  const int out =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = in != -1 && out != -1;
  while (ok) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) break;
    ok = n > 0;
  }
  // Flushed before the rename, so that USERS.DBK does not take its name before its contents are on
  // the disk; the directory is flushed afterwards to make the new name last too.
  ok = ok && fsync(out) == 0;
  if (in != -1) close(in);
  if (out != -1) ok = close(out) == 0 && ok;
  ok = ok && rename(temporary.c_str(), (data + "USERS.DBK").c_str()) == 0;
  const int dir = open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir != -1) {
    fsync(dir);
    close(dir);
  }
  return ok;
}

// Reads a block at a time and writes back only the changed records, then all the block's log lines
// in one write. With 200 users the blocks are 94, 94 and 12 records. The bytes written back are
// those just read, not corrected ones: it is the I/O that is timed.
bool LimitLoop(int users, int log, long count, const ChangeLines& lines) {
  static char block[kRecordsPerBlock * kUserRecordSize];
  const char* bytes = lines.bytes.data();
  std::size_t half = 0;
  uint32_t from = 0;
  bool ok = true;
  for (long first = 0; ok && first < count; first += kRecordsPerBlock) {
    const long n = std::min(kRecordsPerBlock, count - first);
    const auto length = static_cast<ssize_t>(n * kUserRecordSize);
    ok = read(users, block, static_cast<std::size_t>(length)) == length;
    for (long i = 0; ok && i < n; ++i) {
      const auto k = static_cast<std::size_t>(first + i);
      if (lines.changed[k]) {
        const auto at = static_cast<off_t>((first + i) * kUserRecordSize);
        // pwrite leaves the file offset alone, so the next read goes on at the following block.
        ok = pwrite(users, block + i * kUserRecordSize, kUserRecordSize, at) ==
             kUserRecordSize;
      }
      half += 2 * std::size_t{lines.fields[k]};
    }
    // The end of the last half belonging to this block. A block without corrections leaves it
    // equal to `from`, and nothing is written to the log.
    const uint32_t to = half == 0 ? 0 : lines.ends[half - 1];
    if (to > from) ok = write(log, bytes + from, to - from) == to - from && ok;
    from = to;
  }
  return ok;
}

// Writes every record back, changed or not, and gives each half line a write of its own: a record
// with two corrected fields costs four log writes. The seek steps back over the record just read,
// and the write then leaves the offset at the next one.
bool PerRecordLoop(int users, int log, long count, const ChangeLines& lines) {
  char record[kUserRecordSize];
  const char* bytes = lines.bytes.data();
  std::size_t half = 0;
  uint32_t from = 0;
  bool ok = true;
  for (long k = 0; ok && k < count; ++k) {
    ok = read(users, record, sizeof record) == sizeof record &&
         lseek(users, -static_cast<off_t>(sizeof record), SEEK_CUR) != -1 &&
         write(users, record, sizeof record) == sizeof record;
    for (int n = 2 * lines.fields[static_cast<std::size_t>(k)]; n > 0; --n) {
      const uint32_t to = lines.ends[half++];
      ok = write(log, bytes + from, to - from) == to - from && ok;
      from = to;
    }
  }
  return ok;
}

bool Loop(const Board& board, Floor floor, const ChangeLines& lines) {
  const int users = open(board.UsersPath().c_str(), O_RDWR | O_CLOEXEC);
  const int log = open(board.LogPath().c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  bool ok = users != -1 && log != -1;
  if (ok) {
    ok = floor == Floor::kLimit ? LimitLoop(users, log, board.users, lines)
                                : PerRecordLoop(users, log, board.users, lines);
  }
  // What was written is on the disk before the run may say "Done!".
  ok = ok && fdatasync(users) == 0 && fdatasync(log) == 0;
  // Closing stands first in the expression, so it happens even after a failure, and an error from
  // it still fails the run.
  if (users != -1) ok = close(users) == 0 && ok;
  if (log != -1) ok = close(log) == 0 && ok;
  return ok;
}

[[noreturn]] void TimeInChild(const Board& board, Floor floor, int report) {
  FloorResult result;
  ChangeLines lines;
  if (WorkOutChangeLines(board, &lines)) {
    // Both clocks start after the change lines are ready, so working them out counts neither as
    // time nor as CPU. The flushes are inside: the backup's in copy_seconds, those of USERS.DAT
    // and the log in loop_seconds.
    const double cpu_start = CpuSeconds();
    const double start = Now();
    const bool copied = CopyBackup(board);
    const double copied_at = Now();
    const bool looped = Loop(board, floor, lines);
    const double end = Now();
    result.cpu_seconds = CpuSeconds() - cpu_start;
    result.ok = copied && looped;
    result.copy_seconds = copied_at - start;
    result.loop_seconds = end - copied_at;
    result.log_bytes = static_cast<long long>(lines.bytes.size());
  }
  const bool sent = write(report, &result, sizeof result) == sizeof result;
  _exit(sent ? 0 : 1);
}

}  // namespace

FloorResult TimeFloor(const Board& board, Floor floor) {
  FloorResult result;
  int link[2];
  if (pipe2(link, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(link[0]);
    TimeInChild(board, floor, link[1]);
  }
  // With the parent's write end closed, a child that dies before reporting ends the read instead
  // of leaving it waiting; the short read then resets the result.
  close(link[1]);
  if (pid > 0) {
    if (read(link[0], &result, sizeof result) != sizeof result) result = {};
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
  }
  close(link[0]);
  return result;
}
