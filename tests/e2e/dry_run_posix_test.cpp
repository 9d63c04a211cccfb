// End-to-end: the dry run, which prints the change lines a run would log
// and writes nothing.
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "datafile.h"
#include "support/board.h"
#include "support/detached_run_posix.h"
#include "support/end_to_end_posix.h"
#include "support/files.h"
#include "support/path_watch_posix.h"
#include "support/terminal_run_posix.h"
#include "telegard.h"

namespace {

TEST_F(EndToEnd, DryRunPrintsTheChangeLinesOfTheRunAfterIt) {
  MakeBoard(250);
  const Tree before = TreeOf(board_);
  const TerminalRun dry = RunWith({"--dry-run"}, board_);
  EXPECT_EQ(dry.exit_code, 0);
  EXPECT_EQ(dry.stderr_data, "");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
  ExpectBanner(dry);
  EXPECT_EQ(dry.rows[6], "Processing user 250 of 250.");
  EXPECT_EQ(dry.rows[7].rfind("Dry run: 250 users read, ", 0), 0u)
      << dry.Text();
  EXPECT_EQ(dry.cursor_row, 8);
  EXPECT_EQ(dry.bells, 0);

  ASSERT_EQ(Run().exit_code, 0);
  const std::string log = ReadFile(LogFile());
  ASSERT_EQ(log.rfind(Header(), 0), 0u);
  std::string lines;
  long line_count = 0;
  for (std::size_t at = Header().size(); at < log.size();) {
    const std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines += log.substr(at, end - at) + "\n";
    ++line_count;
    at = end + 2;
  }
  // The fields the run changed: those whose bytes differ from the backup's.
  const std::string was = ReadFile(Data("USERS.DBK"));
  const std::string is = ReadFile(Data("USERS.DAT"));
  ASSERT_EQ(was.size(), 250 * kUserRecordSize);
  ASSERT_EQ(is.size(), was.size());
  long fields = 0;
  for (std::size_t record = 0; record < was.size(); record += kUserRecordSize) {
    for (const auto& [offset, capacity] :
         {std::pair{kAddress1Offset, kAddress1Capacity},
          std::pair{kAddress2Offset, kAddress2Capacity}}) {
      const std::size_t at = record + offset;
      if (was.compare(at, 1 + capacity, is, at, 1 + capacity) != 0) ++fields;
    }
  }
  ASSERT_GT(fields, 100);
  // The sample's empty fields have their lines but are no change.
  ASSERT_LT(fields, line_count);
  EXPECT_EQ(dry.stdout_data, lines + "Dry run: 250 users read, " +
                                 std::to_string(fields) +
                                 " fields would change, nothing written.\n");
  EXPECT_EQ(dry.rows[7], "Dry run: 250 users read, " + std::to_string(fields) +
                             " fields would change, nothing written.");
}

TEST_F(EndToEnd, DryRunOnTheScreenShowsItsLinesBelowTheProgressLine) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  const TerminalRun run =
      RunInTerminal({MORVEN_BINARY, "-n"}, {"PATH=/usr/bin:/bin"}, board_);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
  ExpectBanner(run);
  // As the log has them, the board's code page shown as such.
  const std::vector<std::string> rows = {
      "Processing user 10 of 10.",
      "Processing user #1: 123 main street -> 123 Main Street",
      "Processing user #1: springfield, il 62704 -> Springfield, IL 62704",
      "Processing user #2: rr 2 box 19 -> Rr 2 Box 19",
      "Processing user #2: springfield, il -> Springfield, IL",
      "Processing user #4:  ->",
      "Processing user #5: po box 55 -> PO Box 55",
      "Processing user #5: apo ae 09012 -> APO Ae 09012",
      "Processing user #6: p.o. box 1234 -> P.O. Box 1234",
      "Processing user #6: montr\u00e9al, qc -> Montr\u00e9al, QC",
      "Processing user #7: 12345 -> 12345",
      "Processing user #7:  ->",
      "Processing user #8: portland, or -> Portland, OR",
      "Processing user #9: Main St, apt 5 -> Main St, APT 5",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one row in two
      "Processing user #10: 123456789 123456789 123456 abc -> 123456789 "
      "123456789 123456 Abc",
      "Dry run: 10 users read, 11 fields would change, nothing written.",
  };
  // The last change line is 84 characters: the screen wraps it.
  int row = 6;
  for (const std::string& text : rows) {
    std::string shown = run.rows[row++];
    if (text.size() > 80) shown += run.rows[row++];
    EXPECT_EQ(shown, text) << run.Text();
  }
  EXPECT_EQ(run.ColorAt(6, 0).fg, kYellow);
  EXPECT_TRUE(run.ColorAt(7, 0).fg_default);  // plain text, like a log
  EXPECT_EQ(run.ColorAt(row - 1, 0).fg, kYellow);
  EXPECT_EQ(run.cursor_row, row);
  EXPECT_EQ(run.cursor_col, 0);
  EXPECT_TRUE(run.pen_default);
}

TEST_F(EndToEnd, DryRunSharesTheDatabaseWithAReaderAndWaitsForAWriter) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  {
    DataFile reader;  // where a run would end in 108, a dry run only reads
    ASSERT_NE(reader.OpenFile(Data("USERS.DAT").c_str(), kOpenReadShared), -1);
    const TerminalRun run = RunWith({"-n"}, board_);
    reader.Close();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.stdout_data, HandDryRun());
  }
  DataFile holder;  // the board, holding USERS.DAT shut to everyone
  ASSERT_NE(holder.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  const std::string pauses = dir_.path() + "/pauses";
  const TerminalRun run = RunWith({"--dry-run"}, board_, FastClockEnv(pauses));
  EXPECT_GE(FastClockSeconds(pauses), 10);
  holder.Close();
  ExpectError(run, 105, {"ERROR: Unable to open USERS.DAT for reading."},
              HostPathLine("DATA/USERS.DAT"));
  EXPECT_EQ(run.stdout_data, "");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
}

// Run as cron runs it, a dry run has its screen on standard error, so that
// standard output holds only its lines.
TEST_F(EndToEnd, DryRunWithoutATerminalShowsTheScreenOnStandardError) {
  WriteHandBoard();
  DetachedRun run({MORVEN_BINARY, "--dry-run"}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kPipe, Stdio::kPipe});
  EXPECT_EQ(run.ReadAll(1), HandDryRun());
  const std::string screen = run.ReadAll(2);
  EXPECT_NE(screen.find("Processing user 10 of 10."), std::string::npos)
      << screen;
  EXPECT_EQ(run.Wait(), 0);
}

// A reader that has stalled (a pager waiting for its user) does not keep
// the board from writing USERS.DAT: while the dry run waits for it, the
// file is let go (its second close, after the count's), and taken again to
// read on. Opens are watched with the closes: inotify merges two like
// events in a row that nobody has read yet, never an open and a close.
TEST_F(EndToEnd, DryRunLetsGoOfTheDatabaseWhileItsReaderStalls) {
  WriteHandBoard();
  PathWatch watch;
  ASSERT_GE(watch.fd(), 0);
  ASSERT_GE(watch.Add(Data("USERS.DAT"), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  DetachedRun run({MORVEN_BINARY, "-n"}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kFullPipe, Stdio::kPipe});
  // The count's open and close, then the dry run's.
  const bool let_go = watch.AwaitEvents(4, std::chrono::seconds(20));
  EXPECT_TRUE(let_go);
  EXPECT_TRUE(run.Running());
  DataFile board;  // the board, wanting USERS.DAT for itself
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NE(board.OpenFile(Data("USERS.DAT").c_str(), kOpenUpdate), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  board.Close();
  EXPECT_EQ(run.ReadAll(1), HandDryRun());
  (void)run.ReadAll(2);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(ReadFile(Data("USERS.DAT")), HandUsers(false));
}

// A dry run that cannot read the records it counted (the file was cut
// while it was let go) ends with 109, saying that USERS.DAT could not be
// read: it updates nothing. An undo's dry run, after a run that made
// USERS.DBK, says the same.
TEST_F(EndToEnd, DryRunThatCannotReadSaysSoWith109) {
  const struct {
    const char* what;
    bool undo;
  } cases[] = {{"a dry run", false}, {"an undo's dry run", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard(250);
    if (c.undo) {
      ASSERT_EQ(Run().exit_code, 0);
    }
    PathWatch watch;
    ASSERT_GE(watch.fd(), 0);
    ASSERT_GE(watch.Add(Data("USERS.DAT"), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    std::vector<std::string> arguments = {MORVEN_BINARY, "-n"};
    if (c.undo) arguments.emplace_back("-u");
    DetachedRun run(arguments, {"PATH=/usr/bin:/bin"}, board_,
                    {Stdio::kNull, Stdio::kFullPipe, Stdio::kPipe});
    ASSERT_TRUE(watch.AwaitEvents(4, std::chrono::seconds(20)));
    std::filesystem::resize_file(Data("USERS.DAT"), 100ULL * 694);
    (void)run.ReadAll(1);
    const std::string screen = run.ReadAll(2);
    EXPECT_EQ(run.Wait(), 109);
    EXPECT_NE(screen.find("ERROR: Unable to read USERS.DAT."),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("update"), std::string::npos) << screen;
  }
}

TEST_F(EndToEnd, DryRunThatCannotWriteIs112AndWritesNothingElse) {
  WriteHandBoard();
  const Tree before = TreeOf(board_);
  const TerminalRun run = RunInTerminal(
      {"/bin/sh", "-c", "exec \"$0\" --dry-run >/dev/full", MORVEN_BINARY},
      {"PATH=/usr/bin:/bin"}, board_);
  ExpectBanner(run);
  EXPECT_EQ(run.exit_code, 112);
  EXPECT_EQ(run.bells, 1);
  EXPECT_EQ(run.rows[6], "Processing user 1 of 10.");  // where it stopped
  EXPECT_EQ(run.rows[7], "ERROR: Unable to write to standard output.");
  EXPECT_EQ(run.ColorAt(7, 0).fg, kLightRed);
  EXPECT_EQ(run.rows[8], "       Exit code is 112");
  EXPECT_EQ(ChangedPaths(before, TreeOf(board_)), std::vector<std::string>{});
}

// A dry run whose standard output was closed writes its lines nowhere: a
// failure to write them, even where the screen goes to the null device
// that stands in for the closed descriptor.
TEST_F(EndToEnd, DryRunIntoAClosedStandardOutputIs112) {
  WriteHandBoard();
  DetachedRun run({MORVEN_BINARY, "--dry-run"}, {"PATH=/usr/bin:/bin"}, board_,
                  {Stdio::kNull, Stdio::kClosed, Stdio::kNull});
  EXPECT_EQ(run.Wait(), 112);
}

}  // namespace
