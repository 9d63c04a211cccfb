// End-to-end: --undo on a board that went on after the run, as a board
// does, and what it puts back, logs and leaves alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

// Bytes of a record that only the board writes (its password, its dates):
// well away from the address fields.
constexpr std::size_t kBoardBytesOffset = 400;

// USERS.DAT of the hand board after a run, then changed as a board would
// change it: user 1's own bytes, user 5's first address typed anew, and an
// eleventh user signed up.
std::string ChangedByTheBoard(std::string users) {
  users.replace(kBoardBytesOffset, 8, "SECRET12");
  const std::size_t user5 = 4 * kUserRecordSize;
  users.replace(user5 + kAddress1Offset, 1 + kAddress1Capacity,
                UserRecordBytes("12 Oak Lane", "")
                    .substr(kAddress1Offset, 1 + kAddress1Capacity));
  return users + UserRecordBytes("9 new road", "NEWTOWN, ME");
}

// The fields --undo puts back there: every one the run changed, but user
// 5's first address.
const std::string kPutBack =
    RestoreLine(1, "123 Main Street", "123 main street") +
    RestoreLine(1, "Springfield, IL 62704", "springfield, il 62704") +
    RestoreLine(2, "Rr 2 Box 19", "RR 2 BOX 19") +
    RestoreLine(2, "Springfield, IL", "SPRINGFIELD, IL") +
    RestoreLine(5, "APO Ae 09012", "APO AE 09012") +
    RestoreLine(6, "P.O. Box 1234", "p.o. box 1234") +
    RestoreLine(6, "Montr\202al, QC", "montr\202al, qc") +
    RestoreLine(8, "Portland, OR", "portland, or") +
    RestoreLine(9, "Main St, APT 5", "Main St, apt 5") +
    RestoreLine(10, "123456789 123456789 123456 Abc",
                "123456789 123456789 123456 abc");

// morven --undo on the board, from its directory, under a terminal.
TerminalRun Undo(const std::string& board) {
  return RunInTerminal({MORVEN_BINARY, "--undo"}, {"PATH=/usr/bin:/bin"},
                       board);
}

TEST_F(EndToEnd, UndoPutsBackWhatTheRunChangedAndKeepsWhatTheBoardWrote) {
  WriteHandBoard();
  ASSERT_EQ(Run().exit_code, 0);
  const std::string changed = ChangedByTheBoard(HandUsers(true));
  WriteFileBytes(Data("USERS.DAT"), changed);
  const std::string log_before = ReadFile(LogFile());
  const std::string messages_before = ReadFile(Data("SHORTMSG.DAT"));

  const TerminalRun run = Undo(board_);
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  std::string expected = ChangedByTheBoard(HandUsers(false));
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), expected);
  EXPECT_EQ(ReadFile(Data("USERS.DBK")), HandUsers(false));
  EXPECT_EQ(ReadFile(Data("USERS.UBK")), changed);
  EXPECT_EQ(ReadFile(LogFile()), log_before + Header() + kPutBack);
  EXPECT_EQ(ReadFile(Data("SHORTMSG.DAT")),
            messages_before +
                ShortMessageBytes("Morven was run on " + Today() + ".") +
                ShortMessageBytes("Morven --undo put back 10 fields."));

  ExpectBanner(run);
  EXPECT_EQ(run.rows[6], "Processing user 11 of 11.");
  EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
  EXPECT_EQ(run.rows[8], "10 fields put back.");
  EXPECT_EQ(run.rows[9], "Done!");
  EXPECT_EQ(run.ColorAt(9, 0).fg, kYellow);
  EXPECT_EQ(run.cursor_row, 10);
  EXPECT_EQ(run.bells, 0);
  EXPECT_TRUE(run.pen_default);

  // A second undo finds nothing to put back, and writes no record: USERS.DAT,
  // made a day older, keeps its time.
  const std::string log_after_first = ReadFile(LogFile());
  const std::filesystem::path users = Data("USERS.DAT");
  const auto made =
      std::filesystem::last_write_time(users) - std::chrono::hours(24);
  std::filesystem::last_write_time(users, made);
  const TerminalRun again = Undo(board_);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), expected);
  EXPECT_EQ(std::filesystem::last_write_time(users), made);
  EXPECT_EQ(ReadFile(LogFile()), log_after_first + Header());
  EXPECT_EQ(again.rows[8], "0 fields put back.");
  const std::string messages = ReadFile(Data("SHORTMSG.DAT"));
  EXPECT_EQ(messages.substr(messages.size() - kShortMessageSize),
            ShortMessageBytes("Morven --undo put back 0 fields."));
}

// A run stopped by Ctrl-C part way: --undo takes back the part it did, and
// the board is again as it was before that run.
TEST_F(EndToEnd, UndoAfterAnInterruptedRunTakesBackThePartItDid) {
  constexpr long kCopies = 10000;  // 100,000 users: a pass of a second or so
  WriteHandBoard(kCopies);
  const std::string before = HandUsers(false, kCopies);
  const std::string log_path = LogFile();
  bool sent = false;
  const TerminalRun run = RunInterruptedInThePass(&sent);
  ASSERT_TRUE(sent);
  ASSERT_EQ(run.exit_code, 130);
  const std::string interrupted = ReadFile(Data("USERS.DAT"));
  ASSERT_NE(interrupted, before);
  ASSERT_NE(interrupted, HandUsers(true, kCopies)) << "not stopped part way";

  const std::size_t log_size = ReadFile(log_path).size();
  const TerminalRun undo = Undo(board_);
  EXPECT_EQ(undo.exit_code, 0) << undo.Text();
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.DAT")), before));
  EXPECT_TRUE(SameBytes(ReadFile(Data("USERS.UBK")), interrupted));
  EXPECT_EQ(undo.rows[6], "Processing user 100000 of 100000.");
  // One line for each field the stopped run changed, and no other.
  const std::string section = ReadFile(log_path).substr(log_size);
  std::string expected = Header();
  for (std::size_t at = 0; at < interrupted.size(); at += kUserRecordSize) {
    const long user = static_cast<long>(at / kUserRecordSize) + 1;
    for (const std::size_t offset : {kAddress1Offset, kAddress2Offset}) {
      const std::string now = interrupted.substr(at + offset, 31);
      const std::string was = before.substr(at + offset, 31);
      if (now != was) {
        expected += RestoreLine(user, FieldOf(now, 0), FieldOf(was, 0));
      }
    }
  }
  EXPECT_TRUE(SameBytes(section, expected));
}

// A USERS.DBK that cannot be undone from: 113 with the reason, before
// anything is written: USERS.DAT is not written, and the last undo's
// USERS.UBK stays.
TEST_F(EndToEnd, UndoFromABackupThatDoesNotFitIs113) {
  enum class Link { kNone, kSymbolic, kHard };
  const struct {
    const char* what;
    std::string backup;
    Link link_to;  // USERS.DBK a link to `link_target` instead
    const char* link_target;
    const char* reason;
  } cases[] = {
      {"not a whole number of records", HandUsers(false) + "x", Link::kNone, "",
       "USERS.DBK is not a whole number of records."},
      {"empty", "", Link::kNone, "", "USERS.DBK holds no user."},
      {"a symbolic link to USERS.DAT", "", Link::kSymbolic, "USERS.DAT",
       "USERS.DBK is USERS.DAT under a second name."},
      {"a hard link to USERS.DAT", "", Link::kHard, "USERS.DAT",
       "USERS.DBK is USERS.DAT under a second name."},
      {"a symbolic link to USERS.UBK", "", Link::kSymbolic, "USERS.UBK",
       "USERS.DBK is USERS.UBK under a second name."},
      {"a hard link to USERS.UBK", "", Link::kHard, "USERS.UBK",
       "USERS.DBK is USERS.UBK under a second name."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteHandBoard();
    WriteFileBytes(Data("USERS.DAT"), HandUsers(true));
    // The last undo's backup, which an undo refused must keep.
    WriteFileBytes(Data("USERS.UBK"), HandUsers(false));
    std::filesystem::remove(Data("USERS.DBK"));
    if (c.link_to == Link::kHard) {
      std::filesystem::create_hard_link(Data(c.link_target), Data("USERS.DBK"));
    } else if (c.link_to == Link::kSymbolic) {
      std::filesystem::create_symlink(c.link_target, Data("USERS.DBK"));
    } else {
      WriteFileBytes(Data("USERS.DBK"), c.backup);
    }
    const Tree before = TreeOf(board_ + "/DATA");
    const TerminalRun run = Undo(board_);
    ExpectError(run, 113,
                {"ERROR: Unable to undo from USERS.DBK.",
                 std::string("       ") + c.reason},
                HostPathLine("DATA/USERS.DBK"));
    EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(true));
    EXPECT_EQ(ReadFile(Data("USERS.UBK")), HandUsers(false));
    EXPECT_EQ(ReadFile(LogFile()).substr(ReadFile(LogFile()).size() - 13),
              "Error #113.\r\n");
    EXPECT_EQ(before.at("USERS.DAT"), TreeOf(board_ + "/DATA").at("USERS.DAT"));
    EXPECT_EQ(before.at("USERS.UBK"), TreeOf(board_ + "/DATA").at("USERS.UBK"));
  }
}

// The board packed USERS.DAT after the run (user 3 deleted, the gap
// closed): --undo follows every user to its new place, puts nothing of one
// user into another's record, and says how many moved and how many could
// not be paired, on the screen and in the log; with nothing left to put
// back, a second undo keeps the first one's USERS.UBK.
TEST_F(EndToEnd, UndoFollowsTheUsersOfAPackedFile) {
  WriteHandBoard();
  ASSERT_EQ(Run().exit_code, 0);
  std::string packed = HandUsers(true);
  packed.erase(2 * kUserRecordSize, kUserRecordSize);
  WriteFileBytes(Data("USERS.DAT"), packed);
  const std::string log_before = ReadFile(LogFile());

  const TerminalRun run = Undo(board_);
  EXPECT_EQ(run.exit_code, 0) << run.Text();
  std::string expected = HandUsers(false);
  expected.erase(2 * kUserRecordSize, kUserRecordSize);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), expected);
  const std::string pairing =
      "7 users followed to a new place, 1 could not be paired.";
  // User 5 of the hand board is now user 4, and so on.
  const std::string lines =
      RestoreLine(1, "123 Main Street", "123 main street") +
      RestoreLine(1, "Springfield, IL 62704", "springfield, il 62704") +
      RestoreLine(2, "Rr 2 Box 19", "RR 2 BOX 19") +
      RestoreLine(2, "Springfield, IL", "SPRINGFIELD, IL") +
      RestoreLine(4, "PO Box 55", "po box 55") +
      RestoreLine(4, "APO Ae 09012", "APO AE 09012") +
      RestoreLine(5, "P.O. Box 1234", "p.o. box 1234") +
      RestoreLine(5, "Montr\202al, QC", "montr\202al, qc") +
      RestoreLine(7, "Portland, OR", "portland, or") +
      RestoreLine(8, "Main St, APT 5", "Main St, apt 5") +
      RestoreLine(9, "123456789 123456789 123456 Abc",
                  "123456789 123456789 123456 abc");
  EXPECT_EQ(ReadFile(LogFile()),
            log_before + Header() + pairing + "\r\n" + lines);
  EXPECT_EQ(run.rows[6], "Processing user 9 of 9.");
  EXPECT_EQ(run.rows[7], "Changes logged in LOGS\\MORVEN.LOG");
  EXPECT_EQ(run.rows[8], "11 fields put back.");
  EXPECT_EQ(run.rows[9], pairing);
  EXPECT_EQ(run.rows[10], "Done!");

  // The dry run says the same, under its summary.
  const TerminalRun dry = RunWith({"--undo", "--dry-run"}, board_);
  EXPECT_EQ(dry.exit_code, 0) << dry.Text();
  EXPECT_EQ(dry.stdout_data,
            "Dry run: 9 users read, 0 fields would be put back, nothing "
            "written.\n" +
                pairing + "\n");
  EXPECT_EQ(dry.rows[7],
            "Dry run: 9 users read, 0 fields would be put back, "
            "nothing written.");
  EXPECT_EQ(dry.rows[8], pairing);

  const std::string undo_backup = ReadFile(Data("USERS.UBK"));
  EXPECT_EQ(undo_backup, packed);
  const TerminalRun again = Undo(board_);
  EXPECT_EQ(again.exit_code, 0) << again.Text();
  EXPECT_EQ(again.rows[8], "0 fields put back.");
  EXPECT_EQ(again.rows[9], pairing);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), expected);
  EXPECT_EQ(ReadFile(Data("USERS.UBK")), undo_backup);
}

// --undo --dry-run prints the lines --undo would log, and writes nothing.
TEST_F(EndToEnd, UndoDryRunPrintsWhatWouldBePutBackAndWritesNothing) {
  WriteHandBoard();
  ASSERT_EQ(Run().exit_code, 0);
  WriteFileBytes(Data("USERS.DAT"), ChangedByTheBoard(HandUsers(true)));
  std::string lines = kPutBack;
  for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) {
    lines.erase(at, 1);
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--undo", "--dry-run"},
        std::vector<std::string>{"-n", "-u"}}) {
    const Tree before = TreeOf(board_);
    const TerminalRun run = RunWith(arguments, board_);
    EXPECT_EQ(run.exit_code, 0) << run.Text();
    EXPECT_EQ(run.stderr_data, "");
    EXPECT_EQ(run.stdout_data,
              lines +
                  "Dry run: 11 users read, 10 fields would be put back, "
                  "nothing written.\n");
    EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
    EXPECT_EQ(run.rows[6], "Processing user 11 of 11.");
    EXPECT_EQ(run.rows[7],
              "Dry run: 11 users read, 10 fields would be put back, nothing "
              "written.");
  }
}

// The put-back pass draws its progress over the line of the pass that paired
// the users, which counted them all: stopped early, the line is its own,
// with nothing of the longer one left at its end.
TEST_F(EndToEnd, UndoStoppedEarlyShowsOnlyItsOwnProgressLine) {
  WriteHandBoard();
  ASSERT_EQ(Run().exit_code, 0);
  const Tree before = TreeOf(board_);
  const TerminalRun run =
      RunInTerminal({"/bin/sh", "-c", "exec \"$0\" --undo --dry-run >/dev/full",
                     MORVEN_BINARY},
                    {"PATH=/usr/bin:/bin"}, board_);
  EXPECT_EQ(run.exit_code, 112) << run.Text();
  EXPECT_EQ(run.rows[6], "Processing user 1 of 10.");  // where it stopped
  EXPECT_EQ(run.rows[7], "ERROR: Unable to write to standard output.");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
}

}  // namespace
