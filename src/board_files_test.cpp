/*
 * Checks that users are counted from the length of USERS.DAT, and that a missing file is given up
 * only after the retry window.
 */
#include "board_files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/data_dir_fixture.h"

namespace {

class BoardFilesTest : public DataDirTest {};

// 694 bytes make one record, so 695 and 693 are refused with a count of 0.
TEST_F(BoardFilesTest, NumberOfUsersFromTheFileLength) {
  const struct {
    std::size_t length;
    CountResult result;
    long users;
  } cases[] = {{0, CountResult::kEmpty, 0},
               {694, CountResult::kCounted, 1},
               {695, CountResult::kNotWholeRecords, 0},
               {693, CountResult::kNotWholeRecords, 0},
               {std::size_t{694} * 250, CountResult::kCounted, 250}};
  for (const auto& c : cases) {
    WriteUsers(std::string(c.length, 'u'));
    const UserCount count = NumberOfUsers();
    EXPECT_EQ(count.result, c.result) << c.length;
    EXPECT_EQ(count.users, c.users) << c.length;
  }
  EXPECT_EQ(clock_.pauses(), 0);
}

TEST_F(BoardFilesTest, MissingUsersCannotBeCountedAfterTheWindow) {
  // With DATA in place only the file is missing, so the open keeps trying.
  dir_.Write("DATA/.keep", "");
  EXPECT_EQ(NumberOfUsers().result, CountResult::kNotOpened);
  EXPECT_GT(clock_.Seconds(), 10);
}

}  // namespace
