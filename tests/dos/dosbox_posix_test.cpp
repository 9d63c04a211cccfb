// A board under the real DOSBox beside a run of Morven: the board's DOS
// programs (HOLD, MARK, OPENLOOP) on drive C:, the board's directory, and
// Morven run natively on the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "block_pass.h"
#include "sharing/lock_roots_posix.h"
#include "support/board.h"
#include "support/dosbox_run_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "telegard.h"

namespace {

// The hand board's USERS.DAT of `copies` as stored (fixed = false) or as
// corrected, with the marked record of each of `marks` ({slot, marker}) in
// its slot, as the board wrote it or as Morven corrects it.
std::string UsersWithMarks(bool fixed, long copies,
                           const std::map<long, uint32_t>& marks) {
  std::string users = HandUsers(fixed, copies);
  for (const auto& [slot, marker] : marks) {
    users.replace(
        static_cast<std::size_t>(slot) * kUserRecordSize, kUserRecordSize,
        fixed ? CorrectedMarkBytes(marker) : MarkedRecordBytes(marker));
  }
  return users;
}

// The change lines of the marked record of `marker` as user `user`.
std::string MarkChanges(long user, uint32_t marker) {
  const std::string number = std::to_string(marker);
  return ChangeLine(user, number + " mark lane", number + " Mark Lane") +
         ChangeLine(user, "board town, me", "Board Town, ME");
}

// A first run's change lines on `copies` hand boards with `marks` in them.
std::string ChangesWithMarks(long copies,
                             const std::map<long, uint32_t>& marks) {
  std::string lines;
  for (long slot = 0; slot < copies * kHandBoardUsers; ++slot) {
    const auto mark = marks.find(slot);
    lines += mark != marks.end() ? MarkChanges(slot + 1, mark->second)
                                 : FirstRunChangesOf(slot + 1);
  }
  return lines;
}

// What OPENLOOP reported: its opens, those refused, its whole writes and
// its longest open in whole seconds; all -1 when the report was not that.
struct LoopReport {
  long opens = -1;
  long refused = -1;
  long wrote = -1;
  long longest = -1;
};
LoopReport ParseLoopReport(const std::string& report) {
  LoopReport r;
  if (std::sscanf(report.c_str(), "opens %ld refused %ld wrote %ld longest %ld",
                  &r.opens, &r.refused, &r.wrote, &r.longest) != 4) {
    return LoopReport{};
  }
  return r;
}

// The markers OPENLOOP wrote into each slot, in the order it wrote them:
// its n-th open (from 0) wrote marker n + 1 over slot
// first + (n * step) mod slots.
std::map<long, std::vector<uint32_t>> LoopMarks(long opens, long first,
                                                long step, long slots) {
  std::map<long, std::vector<uint32_t>> marks;
  for (long n = 0; n < opens; ++n) {
    marks[first + (n * step) % slots].push_back(static_cast<uint32_t>(n + 1));
  }
  return marks;
}

// The change lines of a log after its header, by user number; false when a
// line is not a change line or the users do not come in order.
bool ChangeLinesByUser(const std::string& lines,
                       std::map<long, std::string>* by_user) {
  const std::string prefix = "Processing user #";
  long last = 0;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find("\r\n", at);
    if (end == std::string::npos ||
        lines.compare(at, prefix.size(), prefix) != 0) {
      return false;
    }
    const long user =
        std::strtol(lines.c_str() + at + prefix.size(), nullptr, 10);
    if (user < last) return false;
    last = user;
    (*by_user)[user] += lines.substr(at, end + 2 - at);
    at = end + 2;
  }
  return true;
}

long long ModifiedNs(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

long long RealtimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The count, the longest and the median of `waits`, in milliseconds.
std::string WaitFigures(std::vector<long long> waits) {
  if (waits.empty()) return "no opens";
  std::sort(waits.begin(), waits.end());
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << waits.size()
       << " opens, longest " << static_cast<double>(waits.back()) / 1e6
       << " ms, median " << static_cast<double>(waits[waits.size() / 2]) / 1e6
       << " ms";
  return text.str();
}

// Whether a lease on the file at `path` is breaking: somebody's open of it
// waits in the kernel for the lease's holder to let go (/proc/locks).
bool LeaseBreaking(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" LEASE ") != std::string::npos &&
        line.find(" BREAKING ") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Waits until `done` holds, for at most a minute; false when it never did.
template <typename Done>
bool AwaitThat(Done done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class UnderDosBox : public EndToEnd {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DosBoxRun::Available())
        << "dosbox on PATH and the programs in the build's dos/ are needed";
    std::filesystem::create_directories(scratch_);
  }

  // DOSBox on the board with `commands`, timing the opens of USERS.DAT.
  std::unique_ptr<DosBoxRun> StartDosBox(
      const std::vector<std::string>& commands) {
    return std::make_unique<DosBoxRun>(board_, commands, scratch_, Users());
  }

  // Morven run in the background, on a terminal of its own, as Run().
  std::future<TerminalRun> StartMorven(
      const std::vector<std::string>& env = {}) {
    return std::async(std::launch::async, [this, env] { return Run(env); });
  }
  // Waits until the run has written its header into the log: it is past
  // CONFIG.TG and at the board's files. False when none came in a minute.
  bool AwaitHeader() {
    return AwaitThat(
        [this] { return ReadFile(LogFile()).rfind(Header(), 0) == 0; });
  }

  std::string Users() { return Data("USERS.DAT"); }
  std::string Board(const std::string& name) { return board_ + "/" + name; }

  std::string scratch_ = dir_.path() + "/dosbox";
};

// What the programs report, one case of each after another in one session.
TEST_F(UnderDosBox, ProgramsReportTheirOpensAndWrites) {
  WriteHandBoard();
  struct Case {
    const char* command;
    const char* report;  // the line it writes under its own name
  };
  const Case cases[] = {
      {"D:\\HOLD 00 0 DATA\\USERS.DAT R1.TXT", "open 0 wait 0"},
      {"D:\\HOLD 42 0 DATA\\USERS.DAT R2.TXT", "open 0 wait 0"},
      {"D:\\HOLD 00 0 DATA\\NOSUCH.DAT R3.TXT", "open 2 wait 0"},
      // DOSBox refuses an access code it does not know with error 5.
      {"D:\\HOLD 0f 0 DATA\\USERS.DAT R4.TXT", "open 5 wait 0"},
      {"D:\\MARK 02 DATA\\USERS.DAT 3 41 R5.TXT", "open 0 wrote 694"},
      {"D:\\MARK 00 DATA\\USERS.DAT 1 9 R6.TXT", "open 0 wrote 0"},
      {"D:\\MARK 02 DATA\\NOSUCH.DAT 1 9 R7.TXT", "open 2 wrote 0"},
  };
  std::vector<std::string> commands;
  for (const Case& c : cases) commands.emplace_back(c.command);
  auto dosbox = StartDosBox(commands);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "R";
    name += std::to_string(i + 1) + ".TXT";
    EXPECT_EQ(dosbox->AwaitReport(name), cases[i].report) << cases[i].command;
  }
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  // Only the one write that was let through changed the file.
  EXPECT_TRUE(
      SameBytes(ReadFile(Users()), UsersWithMarks(false, 1, {{3, 41}})));
  // One host open of USERS.DAT per DOS open of it, the refused one too.
  EXPECT_EQ(dosbox->TimedOpens().size(), 5U);
}

// The loop's marks land where it says, the last of each slot's on top, and
// its report counts what the open timer saw.
TEST_F(UnderDosBox, OpenLoopMarksItsSlotsUntilTold) {
  WriteHandBoard();
  auto dosbox =
      StartDosBox({"D:\\OPENLOOP 02 DATA\\USERS.DAT 1 3 5 0 "
                   "READY.TXT STOP.TXT LOOP.TXT"});
  ASSERT_EQ(dosbox->AwaitReport("READY.TXT"), "ready") << dosbox->Output();
  while (dosbox->Running() && dosbox->TimedOpens().size() < 12) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  WriteFileBytes(Board("STOP.TXT"), "");
  const std::string report = dosbox->AwaitReport("LOOP.TXT");
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  const LoopReport loop = ParseLoopReport(report);
  EXPECT_GE(loop.opens, 12) << report;
  EXPECT_EQ(loop.refused, 0);
  EXPECT_EQ(loop.wrote, loop.opens);
  EXPECT_EQ(loop.longest, 0);  // nobody held the file
  EXPECT_EQ(static_cast<long>(dosbox->TimedOpens().size()), loop.opens);

  std::map<long, uint32_t> marks;
  for (const auto& [slot, markers] : LoopMarks(loop.opens, 1, 3, 5)) {
    marks[slot] = markers.back();
  }
  EXPECT_TRUE(SameBytes(ReadFile(Users()), UsersWithMarks(false, 1, marks)));
}

// A record the board wrote before the run is the board's afterwards, with
// Morven's correction of its two addresses and nothing else; the backup
// holds it as the board wrote it.
TEST_F(UnderDosBox, MarkWrittenBeforeTheRunIsCorrectedInItsAddressesOnly) {
  WriteHandBoard();
  auto dosbox = StartDosBox({"D:\\MARK 02 DATA\\USERS.DAT 6 7 MARK.TXT"});
  ASSERT_EQ(dosbox->AwaitReport("MARK.TXT"), "open 0 wrote 694");
  ASSERT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(SameBytes(ReadFile(Users()), UsersWithMarks(true, 1, {{6, 7}})));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")),
                        UsersWithMarks(false, 1, {{6, 7}})));
  EXPECT_EQ(ReadFile(LogFile()), Header() + ChangesWithMarks(1, {{6, 7}}));
}

// A board that reads USERS.DAT after a run, in the DOSBox session that ran
// all along, reads what Morven left there, byte for byte.
TEST_F(UnderDosBox, BoardReadsTheRunsResultByteForByte) {
  WriteHandBoard(3);
  WriteFileBytes(Board("NODE.TXT"), "node 1\r\n");
  auto dosbox = StartDosBox({
      "copy DATA\\USERS.DAT BEFORE.DAT",
      "D:\\HOLD 00 600 NODE.TXT WAITING.TXT GO.TXT",
      "copy DATA\\USERS.DAT AFTER.DAT",
  });
  ASSERT_EQ(dosbox->AwaitReport("WAITING.TXT"), "open 0 wait 0")
      << dosbox->Output();
  const TerminalRun run = Run();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  WriteFileBytes(Board("GO.TXT"), "");
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  EXPECT_TRUE(SameBytes(ReadFile(Board("BEFORE.DAT")), HandUsers(false, 3)));
  EXPECT_TRUE(SameBytes(ReadFile(Board("AFTER.DAT")), HandUsers(true, 3)));
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(true, 3)));
}

// The board holds USERS.DAT in compat mode, which DOSBox maps onto no host
// lock, as Morven starts. Its reading open lets the count in, which only
// reads; its read-write open keeps every open of Morven's out. The backup
// is made once the pass holds the file: while the board holds it, the last
// run's USERS.DBK stays.
struct CompatHold {
  const char* mode;  // AL of the board's open
  int code;          // the run's end when the board keeps the file
  const char* message;
};
const CompatHold kCompatHolds[] = {
    {"00", 108, "ERROR: Unable to open USERS.DAT for reading & writing."},
    {"02", 105, "ERROR: Unable to open USERS.DAT for reading."},
};
constexpr char kLastBackup[] = "the last run's backup";

class CompatHoldUnderDosBox : public UnderDosBox,
                              public ::testing::WithParamInterface<CompatHold> {
 protected:
  // DOSBox holding USERS.DAT in the case's mode until GO.TXT appears.
  std::unique_ptr<DosBoxRun> Hold() {
    auto dosbox = StartDosBox({std::string("D:\\HOLD ") + GetParam().mode +
                               " 600 DATA\\USERS.DAT HELD.TXT GO.TXT"});
    EXPECT_EQ(dosbox->AwaitReport("HELD.TXT"), "open 0 wait 0")
        << dosbox->Output();
    return dosbox;
  }
  void LetGo(DosBoxRun& dosbox) {
    WriteFileBytes(Board("GO.TXT"), "");
    EXPECT_EQ(dosbox.Wait(), 0) << dosbox.Output();
  }
};

// The run waits while the board holds the file, and once the board lets
// go within the window it completes as though the board had never held it.
TEST_P(CompatHoldUnderDosBox, RunWaitsAndCompletesOnceTheBoardLetsGo) {
  WriteHandBoard();
  WriteFileBytes(Data("USERS.DBK"), kLastBackup);
  auto dosbox = Hold();
  std::future<TerminalRun> morven = StartMorven();
  ASSERT_TRUE(AwaitHeader());
  // A second more for the run to meet the board's open; however long it
  // takes, it must not get past it.
  EXPECT_EQ(morven.wait_for(std::chrono::seconds(1)),
            std::future_status::timeout);
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(false)));
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), kLastBackup);
  LetGo(*dosbox);

  const TerminalRun run = morven.get();
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_EQ(run.rows[8], "Done!");
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(true)));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), HandUsers(false)));
  EXPECT_EQ(ReadFile(LogFile()), Header() + kFirstRunChanges);
}

// A board that keeps the file past the window ends the run with its code;
// USERS.DAT is as the board left it.
TEST_P(CompatHoldUnderDosBox, RunEndsWithItsCodeWhenTheBoardKeepsTheFile) {
  WriteHandBoard();
  WriteFileBytes(Data("USERS.DBK"), kLastBackup);
  auto dosbox = Hold();
  const auto start = std::chrono::steady_clock::now();
  const TerminalRun run = Run();
  const auto waited = std::chrono::steady_clock::now() - start;
  LetGo(*dosbox);

  EXPECT_GE(waited, std::chrono::seconds(10));
  ExpectError(run, GetParam().code, {GetParam().message},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_EQ(ReadFile(LogFile()),
            Header() + "Error #" + std::to_string(GetParam().code) + ".\r\n");
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(false)));
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), kLastBackup);
}

INSTANTIATE_TEST_SUITE_P(Modes, CompatHoldUnderDosBox,
                         ::testing::ValuesIn(kCompatHolds),
                         [](const auto& info) {
                           return std::string("Mode") + info.param.mode;
                         });

// The board comes back to USERS.DAT again and again while Morven runs on
// a large board, and writes a marked record each time. Afterwards every
// slot holds what the board last wrote there, as the board wrote it or
// with Morven's correction of its addresses, never an older version nor a
// mixture; every other record is corrected; the log names exactly what
// the run read and corrected in each record; the backup is the board of
// one moment. How long the board's opens waited is measured, not judged.
TEST_F(UnderDosBox, BoardWritingThroughTheRunLosesNoWrite) {
  constexpr long kCopies = 20000;
  constexpr long kUsers = kCopies * kHandBoardUsers;  // 200,000
  constexpr long kStep = 7919;  // the board's slots spread over the file
  WriteHandBoard(kCopies);
  auto dosbox = StartDosBox(
      {"D:\\OPENLOOP 02 DATA\\USERS.DAT 0 " + std::to_string(kStep) + " " +
       std::to_string(kUsers) + " 5 READY.TXT STOP.TXT LOOP.TXT"});
  ASSERT_EQ(dosbox->AwaitReport("READY.TXT"), "ready") << dosbox->Output();
  const long long started = RealtimeNs();
  const TerminalRun run = Run();
  const long long ended = RealtimeNs();
  WriteFileBytes(Board("STOP.TXT"), "");
  const LoopReport loop = ParseLoopReport(dosbox->AwaitReport("LOOP.TXT"));
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  EXPECT_EQ(run.exit_code, 0) << run.Text();
  ASSERT_GT(loop.opens, 0);
  EXPECT_EQ(loop.refused, 0);
  EXPECT_EQ(loop.wrote, loop.opens);
  const std::vector<TimedOpen> opens = dosbox->TimedOpens();
  EXPECT_EQ(static_cast<long>(opens.size()), loop.opens);

  const std::string users = ReadFile(Users());
  const std::string backup = ReadFile(Data("USERS.DBK"));
  const std::string original = HandUsers(false, kCopies);
  const std::string fixed = HandUsers(true, kCopies);
  ASSERT_EQ(users.size(), fixed.size());
  ASSERT_EQ(backup.size(), fixed.size());
  const std::string log = ReadFile(LogFile());
  ASSERT_EQ(log.rfind(Header(), 0), 0U);
  std::map<long, std::string> logged;
  ASSERT_TRUE(ChangeLinesByUser(log.substr(Header().size()), &logged));
  ASSERT_TRUE(logged.empty() || logged.rbegin()->first <= kUsers);

  const auto marks = LoopMarks(loop.opens, 0, kStep, kUsers);
  const auto record = [](const std::string& file, long slot) {
    return std::string_view(file).substr(
        static_cast<std::size_t>(slot) * kUserRecordSize, kUserRecordSize);
  };
  long wrong = 0;
  long marks_corrected = 0;
  uint32_t backup_moment = 0;  // the last of the board's writes in the backup
  std::ostringstream first_wrong;
  const auto fault = [&](long slot, const char* what) {
    if (wrong++ < 5) first_wrong << "slot " << slot << ": " << what << "\n";
  };
  for (long slot = 0; slot < kUsers; ++slot) {
    const std::string_view now = record(users, slot);
    const std::string lines = logged.count(slot + 1) ? logged[slot + 1] : "";
    const auto mark = marks.find(slot);
    if (mark == marks.end()) {
      if (now != record(fixed, slot)) fault(slot, "not the corrected record");
      if (lines != FirstRunChangesOf(slot + 1)) fault(slot, "logged wrong");
      if (record(backup, slot) != record(original, slot)) {
        fault(slot, "not backed up as it was");
      }
      continue;
    }
    const std::vector<uint32_t>& markers = mark->second;
    const uint32_t last = markers.back();
    if (now == CorrectedMarkBytes(last)) {
      ++marks_corrected;  // the run read the board's last write
      if (lines != MarkChanges(slot + 1, last)) fault(slot, "logged wrong");
    } else if (now == MarkedRecordBytes(last)) {
      // The run read an earlier version: the board's own or an older mark.
      bool read_earlier = lines == FirstRunChangesOf(slot + 1);
      for (std::size_t i = 0; i + 1 < markers.size(); ++i) {
        read_earlier |= lines == MarkChanges(slot + 1, markers[i]);
      }
      if (!read_earlier) fault(slot, "logged wrong");
    } else {
      fault(slot, "neither the board's last write nor its correction");
    }
    // The backup's slot: the board's record or one of its marks.
    const std::string_view saved = record(backup, slot);
    if (saved != record(original, slot)) {
      const auto in_backup = std::find_if(
          markers.begin(), markers.end(),
          [&](uint32_t m) { return saved == MarkedRecordBytes(m); });
      if (in_backup == markers.end()) {
        fault(slot, "backed up as nothing the board wrote");
      } else {
        backup_moment = std::max(backup_moment, *in_backup);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << first_wrong.str();
  // The backup holds exactly the board's writes up to one moment.
  for (const auto& [slot, markers] : marks) {
    const auto upto =
        std::upper_bound(markers.begin(), markers.end(), backup_moment);
    const std::string expected = upto == markers.begin()
                                     ? std::string(record(original, slot))
                                     : MarkedRecordBytes(*(upto - 1));
    EXPECT_EQ(record(backup, slot), expected) << "slot " << slot;
  }

  // The figures: the board's waits that began while the run copied
  // USERS.DAT to its backup (up to the backup's last write; the pass
  // begins after it) and those that began during the pass, and the waits
  // longer than a block's 5 ms on the run's clock.
  const long long backed_up = ModifiedNs(Data("USERS.DBK"));
  std::vector<long long> copying;
  std::vector<long long> passing;
  std::string long_waits;
  for (const TimedOpen& open : opens) {
    if (open.began_ns < started || open.began_ns > ended) continue;
    (open.began_ns <= backed_up ? copying : passing).push_back(open.took_ns);
    if (open.took_ns > 5'000'000) {
      long_waits += " " +
                    std::to_string((open.began_ns - started) / 1'000'000) +
                    "+" + std::to_string(open.took_ns / 1'000'000);
    }
  }
  const std::string figures =
      "during the backup: " + WaitFigures(copying) +
      "; during the pass: " + WaitFigures(passing) + "; the run took " +
      std::to_string((ended - started) / 1'000'000) +
      " ms, its backup written by " +
      std::to_string((backed_up - started) / 1'000'000) +
      " ms; waits over 5 ms (began+took, ms):" + long_waits + "; " +
      std::to_string(marks_corrected) + " of " + std::to_string(marks.size()) +
      " marked slots read by the run after the board's last write";
  std::cout << "The board's opens of USERS.DAT " << figures << "\n";
  RecordProperty("board_waits", figures);
}

// The run is held between its read of a block and the block's write-back
// (the stall preloaded into it), and the board writes a record into that
// very block meanwhile. The board's open waits for the block to be written
// back, and the board's record is what the file holds afterwards: the run
// never puts its older copy over it.
TEST_F(UnderDosBox, BoardWriteIntoTheBlockInHandIsNeverUndone) {
  constexpr long kCopies = 200;                       // 2,000 users
  constexpr long kBlockStart = 10L * kUsersPerBlock;  // the 11th block's first
  constexpr long kSlot = kBlockStart + 5;  // the board's record in it
  WriteHandBoard(kCopies);
  const std::string stalled = dir_.path() + "/stalled";
  const std::string resume = dir_.path() + "/resume";
  std::future<TerminalRun> morven = StartMorven(
      {std::string("LD_PRELOAD=") + WRITE_STALL_LIBRARY,
       "WRITE_STALL_FILE=" + Users(),
       "WRITE_STALL_AT=" + std::to_string(kBlockStart * kUserRecordSize),
       "WRITE_STALL_SIGNAL=" + stalled, "WRITE_STALL_RESUME=" + resume});
  ASSERT_TRUE(AwaitThat([&] { return Exists(stalled); }));

  auto dosbox = StartDosBox(
      {"D:\\MARK 02 DATA\\USERS.DAT " + std::to_string(kSlot) + " 5 MARK.TXT"});
  // The board's open gets in at once, or waits in the kernel for the
  // run to let go.
  EXPECT_TRUE(AwaitThat(
      [&] { return Exists(Board("MARK.TXT")) || LeaseBreaking(Users()); }));
  WriteFileBytes(resume, "");
  const TerminalRun run = morven.get();
  EXPECT_EQ(dosbox->AwaitReport("MARK.TXT"), "open 0 wrote 694");
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  EXPECT_EQ(run.exit_code, 0) << run.Text();
  // The run wrote its block back and went on from the next one; the
  // board's record came after, as the board wrote it.
  std::string expected = HandUsers(true, kCopies);
  expected.replace(kSlot * kUserRecordSize, kUserRecordSize,
                   MarkedRecordBytes(5));
  EXPECT_TRUE(SameBytes(ReadFile(Users()), expected));
  EXPECT_EQ(ReadFile(LogFile()), Header() + FirstRunChanges(kCopies));
  // The backup is the board before the run changed anything.
  EXPECT_TRUE(
      SameBytes(ReadFile(Data("USERS.DBK")), HandUsers(false, kCopies)));
}

// The run as a user who does not own USERS.DAT (another does) and has no
// CAP_LEASE: the kernel refuses it a lease, and the run goes on the locks
// alone, as without leases, and says so. DOSBox takes no host lock, so the
// board's compat read of the file does not keep the run out.
TEST_F(UnderDosBox, LeaseRefusedForAnotherOwnerGoesOnAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to give files away";
  constexpr uid_t kRunner = 4242;  // the run's user and group
  constexpr uid_t kOwner = 4343;   // USERS.DAT's
  WriteHandBoard();
  namespace fs = std::filesystem;
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(board_)) {
    ASSERT_EQ(lchown(entry.path().c_str(), kRunner, kRunner), 0);
  }
  ASSERT_EQ(lchown(board_.c_str(), kRunner, kRunner), 0);
  ASSERT_EQ(chown(Users().c_str(), kOwner, kOwner), 0);
  // Morven keeps its lock directories for the runner's user under the /tmp
  // it sees (the tests' stand-in, where it can be given one); the empty one
  // a run leaves goes with the test.
  struct RemoveLockRoot {
    ~RemoveLockRoot() {
      rmdir((host::LockDirsBase() + "/dosemu2_" + std::to_string(kRunner))
                .c_str());
    }
  } remove_lock_root;
  fs::permissions(Users(), fs::perms::all & ~fs::perms::owner_exec &
                               ~fs::perms::group_exec &
                               ~fs::perms::others_exec);

  auto dosbox =
      StartDosBox({"D:\\HOLD 00 600 DATA\\USERS.DAT HELD.TXT GO.TXT"});
  ASSERT_EQ(dosbox->AwaitReport("HELD.TXT"), "open 0 wait 0")
      << dosbox->Output();
  const std::string runner = std::to_string(kRunner);
  const TerminalRun run =
      RunInTerminal({"/usr/bin/setpriv", "--reuid=" + runner,
                     "--regid=" + runner, "--clear-groups", MORVEN_BINARY},
                    {"PATH=/usr/bin:/bin"}, board_);
  WriteFileBytes(Board("GO.TXT"), "");
  EXPECT_EQ(dosbox->Wait(), 0) << dosbox->Output();

  EXPECT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(true)));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), HandUsers(false)));
  // It says once why it holds no lease and what that means, in the log
  // before the changes, and on the screen.
  const std::string kWhy =
      "WARNING: No file lease on USERS.DAT: the user Morven runs as does not "
      "own it.";
  const std::string kMeaning =
      "         A board that takes no file locks, as under DOSBox, is not "
      "kept out.";
  EXPECT_EQ(ReadFile(LogFile()),
            Header() + kWhy + "\r\n" + kMeaning + "\r\n" + kFirstRunChanges);
  const auto row = std::find(run.rows.begin(), run.rows.end(), kWhy);
  ASSERT_NE(row, run.rows.end()) << run.Text();
  ASSERT_NE(row + 1, run.rows.end());
  EXPECT_EQ(*(row + 1), kMeaning);
  EXPECT_EQ(std::count(run.rows.begin(), run.rows.end(), kWhy), 1);
}

}  // namespace
