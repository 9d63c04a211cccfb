#include "host/replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace host {
namespace {

// Bytes that repeat only after a long stretch, so that a chunk copied twice
// or skipped shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
  }
  return bytes;
}

TEST(CopyDataTest, CopiesAFileFromItsPositionOnToTheTargetsPosition) {
  TempDir dir;
  const std::string bytes = Pattern(200'000);
  const int source = Open(dir.Write("USERS.DAT", bytes).c_str(), kAccessRead);
  ASSERT_GE(source, 0);
  ASSERT_EQ(Lseek(source, 10, 0), 10);
  std::string temporary;
  const int target =
      CreateTemporaryBeside((dir.path() + "/USERS.DBK").c_str(), &temporary);
  ASSERT_GE(target, 0);
  ASSERT_EQ(Write(target, "head", 4), 4);
  EXPECT_EQ(CopyData(source, target), 0);
  EXPECT_EQ(Tell(source), 200'000);
  Close(source);
  Close(target);
  EXPECT_EQ(ReadFile(temporary), "head" + bytes.substr(10));
}

// A pipe is no file the kernel copies between: the buffer does it, across
// more than one of its chunks.
TEST(CopyDataTest, CopiesThroughABufferWhatTheKernelWillNot) {
  TempDir dir;
  const std::string bytes = Pattern(40'000);  // fits in the pipe at once
  int link[2];
  ASSERT_EQ(pipe(link), 0);
  ASSERT_EQ(write(link[1], bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(link[1]);
  std::string temporary;
  const int target =
      CreateTemporaryBeside((dir.path() + "/USERS.DBK").c_str(), &temporary);
  ASSERT_GE(target, 0);
  EXPECT_EQ(CopyData(link[0], target), 0);
  close(link[0]);
  Close(target);
  EXPECT_EQ(ReadFile(temporary), bytes);
}

}  // namespace
}  // namespace host
