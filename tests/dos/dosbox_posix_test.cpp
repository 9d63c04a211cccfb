// A board under the real DOSBox beside a run of Morven: the board's DOS
// programs (HOLD, MARK, OPENLOOP) on drive C:, the board's directory, and
// Morven run natively on the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/dosbox_run_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "telegard.h"
#include "user_database_pass.h"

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
// lock, as Morven starts. Its reading open lets the backup and the count
// in, which only read; its read-write open keeps every open of Morven's out.
struct CompatHold {
  const char* mode;  // AL of the board's open
  bool backed_up;    // the backup is made beside the board's open
  int code;          // the run's end when the board keeps the file
  const char* message;
};
const CompatHold kCompatHolds[] = {
    {"00", true, 108, "ERROR: Unable to open USERS.DAT for reading & writing."},
    {"02", false, 105, "ERROR: Unable to open USERS.DAT for reading."},
};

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
  auto dosbox = Hold();
  std::future<TerminalRun> morven = StartMorven();
  ASSERT_TRUE(AwaitHeader());
  if (GetParam().backed_up) {
    EXPECT_TRUE(AwaitThat([&] { return Exists(Data("USERS.DBK")); }));
  }
  // A second more for the run to meet the board's open; however long it
  // takes, it must not get past it.
  EXPECT_EQ(morven.wait_for(std::chrono::seconds(1)),
            std::future_status::timeout);
  EXPECT_TRUE(SameBytes(ReadFile(Users()), HandUsers(false)));
  if (!GetParam().backed_up) {
    EXPECT_FALSE(Exists(Data("USERS.DBK")));
  }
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
  if (GetParam().backed_up) {
    EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DBK")), HandUsers(false)));
  } else {
    EXPECT_FALSE(Exists(Data("USERS.DBK")));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CompatHoldUnderDosBox,
                         ::testing::ValuesIn(kCompatHolds),
                         [](const auto& info) {
                           return std::string("Mode") + info.param.mode;
                         });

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

}  // namespace
