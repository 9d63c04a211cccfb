// Board files for tests: CONFIG.TG images, user records, and a fixture that
// fakes what a test cannot wait for (the clock, the date, the exit).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/clock.h"
#include "support/fake_clock.h"

// The bytes of a CONFIG.TG of `size` bytes (default the whole image).
std::string ConfigBytes(unsigned version, const std::string& datapath,
                        const std::string& logpath, std::size_t size = 7076);

// One 694-byte user record: the two address fields set (length byte from
// the text unless `length1` is given), every other byte a fixed pattern.
std::string UserRecordBytes(const std::string& address1,
                            const std::string& address2, int length1 = -1);

// `record` with the user name `name` at its start (length byte and text).
std::string WithUserName(std::string record, const std::string& name);

// The text of a length-prefixed field of a record.
std::string FieldOf(const std::string& record, std::size_t offset);

// One 165-byte SHORTMSG.DAT record: `user` (4 bytes, little-endian), the
// length byte and `text` (at most 150 characters), zeros after it.
std::string ShortMessageBytes(const std::string& text, uint32_t user = 1);

// The dated header that opens a run's section of MORVEN.LOG; `date` as
// "mm/dd/yyyy".
std::string LogHeader(const std::string& date);

// The log line of one corrected field: the user's number, the text as it
// was (after any lowering) and as it was written back.
std::string ChangeLine(long user, const std::string& before,
                       const std::string& after);

// The log line of one field an undo put back: the user's number, the text
// as it was and as the backup had it.
std::string RestoreLine(long user, const std::string& before,
                        const std::string& after);

// Thrown by the exit handler the fixture installs.
struct ExitCalled {
  int code;
};

// Fake clock and date, exit through ExitCalled, `config` and `alog` reset
// before and after each test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Puts `image` into `config` as LoadConfig would.
  void UseConfig(const std::string& image);
  // Runs `body`, expecting it to end the run; returns the exit code.
  template <typename Body>
  int ExitCodeOf(Body body) {
    try {
      body();
    } catch (const ExitCalled& exit) {
      return exit.code;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }

  FakeClock clock_;
  host::DosDate date_{2026, 22, 12};
};
