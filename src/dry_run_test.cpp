#include "dry_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/process.h"
#include "host/testing.h"
#include "screen/console.h"
#include "support/data_dir_fixture.h"
#include "support/fail_alloc.h"
#include "support/model_text.h"

namespace {

class DryRunTest : public DataDirTest {};

// A dry run whose standard output is the screen: the progress line, then
// the lines, then the summary, each on a row of its own. Text from the file
// prints as itself ("@" is no markup) except the bytes the screen would act
// on (bell, CR): the bell never sounds. The lines come from a second reading
// across a block's end: the second block's are there.
TEST_F(DryRunTest, DryRunShowsItsLinesBelowTheProgressLine) {
  WriteUsers(NumberedRecords(1, 94, true) +
             UserRecordBytes("a@b\ac\rd", "Bangor, ME") +
             UserRecordBytes("abc", "def"));
  const std::string before = Users();
  host::ResetScreen();
  EXPECT_EQ(DryRun(96, /*lines_on_screen=*/true), DryRunResult::kDone);
  EXPECT_EQ(ModelRow(0), "Processing user 96 of 96.");
  EXPECT_EQ(ModelRow(1), "Processing user #95: a@b?c?d -> A@b?c?d");
  EXPECT_EQ(ModelRow(2), "Processing user #96: abc -> Abc");
  EXPECT_EQ(ModelRow(3), "Processing user #96: def -> Def");
  EXPECT_EQ(ModelRow(4),
            "Dry run: 96 users read, 3 fields would change, nothing written.");
  EXPECT_EQ(host::Screen().At(1, 0).attribute, 0x07);
  EXPECT_EQ(host::Screen().At(4, 0).attribute, 0x0E);
  EXPECT_EQ(host::Screen().CursorRow(), 5);
  EXPECT_EQ(host::Screen().Bells(), 0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(ListDir(data_), std::vector<std::string>{"USERS.DAT"});
  EXPECT_EQ(ListDir(logs_), std::vector<std::string>{".keep"});
  host::ResetScreen();
}

// The summary counts the fields whose bytes a run would change. A field with
// no lowercase letter has its line on every run (the log gets it too), but
// one that the rules rebuild as it was ("", "12345", "PO 5") is no change.
TEST_F(DryRunTest, SummaryCountsOnlyTheFieldsWhoseBytesWouldChange) {
  WriteUsers(UserRecordBytes("", "12345") + UserRecordBytes("PO 5", "RR 2") +
             UserRecordBytes("abc", "McDonald Rd"));
  host::ResetScreen();
  EXPECT_EQ(DryRun(3, /*lines_on_screen=*/true), DryRunResult::kDone);
  EXPECT_EQ(ModelRow(1), "Processing user #1:  -> ");
  EXPECT_EQ(ModelRow(2), "Processing user #1: 12345 -> 12345");
  EXPECT_EQ(ModelRow(3), "Processing user #2: po 5 -> PO 5");
  EXPECT_EQ(ModelRow(4), "Processing user #2: rr 2 -> Rr 2");
  EXPECT_EQ(ModelRow(5), "Processing user #3: abc -> Abc");
  EXPECT_EQ(ModelRow(6),
            "Dry run: 3 users read, 2 fields would change, nothing written.");
  host::ResetScreen();
}

// A dry run only reads: it shares USERS.DAT with a reader (where the pass
// would wait it out), and waits out a writer's hold like the count. Its
// failures are the pass's and write nothing.
TEST_F(DryRunTest, DryRunReadsOnlyAndFailsAsThePassDoes) {
  const std::string before =
      UserRecordBytes("abc", "def") + UserRecordBytes("ghi", "jkl");
  WriteUsers(before);
  {
    DataFile reader;
    ASSERT_NE(reader.OpenFile((data_ + "USERS.DAT").c_str(), kOpenReadShared),
              -1);
    EXPECT_EQ(DryRun(2, true), DryRunResult::kDone);
    EXPECT_EQ(clock_.pauses(), 0);
    reader.Close();
  }
  {
    DataFile writer;
    ASSERT_NE(writer.OpenFile((data_ + "USERS.DAT").c_str(), kOpenUpdate), -1);
    EXPECT_EQ(DryRun(2, true), DryRunResult::kNotOpened);
    EXPECT_GT(clock_.Seconds(), 10);
    writer.Close();
  }
  FailAllocations(0, 1);
  EXPECT_EQ(DryRun(2, true), DryRunResult::kNoMemory);
  FailAllocations(0, 0);
  EXPECT_EQ(DryRun(3, true),
            DryRunResult::kReadFailed);  // counted 3, only 2 there
  host::SetInterruptSignal(SIGTERM);
  EXPECT_EQ(DryRun(2, true), DryRunResult::kInterrupted);
  host::SetInterruptSignal(0);
  EXPECT_EQ(Users(), before);
  EXPECT_EQ(ListDir(data_), std::vector<std::string>{"USERS.DAT"});
  host::ResetScreen();
}

}  // namespace
