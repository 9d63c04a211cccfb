// A fixture for tests of file access: real files in a scoped temporary
// directory, and a fake clock so a retry window passes at once.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/clock.h"
#include "host/testing.h"
#include "support/fake_clock.h"
#include "support/files.h"
#include "support/temp_dir.h"

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override { host::SetClock(&clock_); }
  void TearDown() override { host::SetClock(nullptr); }

  std::string PathOf(const std::string& name) const {
    return dir_.path() + "/" + name;
  }
  // Writes `bytes` as the file `name`; returns its path.
  std::string Make(const std::string& name, const std::string& bytes = "") {
    return dir_.Write(name, bytes);
  }

  TempDir dir_;
  FakeClock clock_;
};
