#include "host/retry_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace host {
namespace {

// A call that fails `interruptions` times with EINTR, then gives `last`
// with errno `last_errno`.
struct FlakyCall {
  int interruptions;
  int last;
  int last_errno;
  int calls = 0;
  int operator()() {
    ++calls;
    if (calls <= interruptions) {
      errno = EINTR;
      return -1;
    }
    errno = last_errno;
    return last;
  }
};

TEST(RetryOnInterrupt, RepeatsOnlyWhatASignalInterrupted) {
  const struct {
    FlakyCall call;
    int result;
    int calls;
  } cases[] = {
      {{0, 7, 0}, 7, 1},         // done at once
      {{3, 7, 0}, 7, 4},         // interrupted three times, then done
      {{2, -1, ENOSPC}, -1, 3},  // a real failure ends the retries
      {{0, -1, EAGAIN}, -1, 1},  // so does any errno but EINTR
  };
  for (auto c : cases) {
    EXPECT_EQ(RetryOnInterrupt(std::ref(c.call)), c.result);
    EXPECT_EQ(c.call.calls, c.calls);
    if (c.result == -1) {
      EXPECT_EQ(errno, c.call.last_errno);
    }
  }
}

}  // namespace
}  // namespace host
