/*
 * Builds the byte images and log lines that tests compare or feed in, and puts fakes in the host's
 * place around each test. Records begin at full size and are overwritten in place, so each text
 * must fit its field. SetUp hands the host pointers to the fixture's own members, and TearDown
 * withdraws them before those members die.
 */
#include "support/board.h"

#include <algorithm>

#include "activity_log.h"
#include "config.h"
#include "host/exit.h"
#include "host/memory.h"
#include "host/process.h"
#include "host/testing.h"
#include "run_state.h"
#include "support/fail_alloc.h"
#include "telegard.h"

namespace {

// Bytes past the text keep their old values; the length byte can count to 255.
void PutText(std::string& bytes, std::size_t offset, const std::string& text) {
  bytes[offset] = static_cast<char>(text.size());
  bytes.replace(offset + 1, text.size(), text);
}

// Unwinds from wherever the run ends up to ExitCodeOf, which catches the code.
[[noreturn]] void ThrowExit(int code) { throw ExitCalled{code}; }

}  // namespace

std::string ConfigBytes(unsigned version, const std::string& datapath,
                        const std::string& logpath, std::size_t size) {
  std::string bytes(kConfigImageSize, '\0');
  bytes[0] = static_cast<char>(version & 0xFF);
  bytes[1] = static_cast<char>(version >> 8);
  PutText(bytes, kConfigDataPathOffset, datapath);
  PutText(bytes, kConfigLogPathOffset, logpath);
  // Cut last, since the fields above need the full image to be written into.
  bytes.resize(size);
  return bytes;
}

std::string UserRecordBytes(const std::string& address1,
                            const std::string& address2, int length1) {
  std::string record(kUserRecordSize, '\0');
  for (std::size_t i = 0; i < record.size(); ++i) {
    // Neighbouring bytes differ (0xA5, then 0xA2), so a shifted or overwritten byte shows in a
    // comparison.
    record[i] = static_cast<char>(0xA5 ^ (i * 7));
  }
  PutText(record, kAddress1Offset, address1);
  PutText(record, kAddress2Offset, address2);
  // Set after the text, so the length byte can disagree with it.
  if (length1 >= 0) record[kAddress1Offset] = static_cast<char>(length1);
  return record;
}

std::string WithUserName(std::string record, const std::string& name) {
  PutText(record, kUserNameOffset, name);
  return record;
}

std::string FieldOf(const std::string& record, std::size_t offset) {
  // Unsigned, or a length of 200 would turn negative and then into a huge count.
  const auto length = static_cast<unsigned char>(record[offset]);
  return record.substr(offset + 1, length);
}

std::string ShortMessageBytes(const std::string& text, uint32_t user) {
  std::string record(kShortMessageSize, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    // Lowest byte first: user 258 is stored as 2, 1, 0, 0.
    record[kShortMessageUserOffset + i] = static_cast<char>(user >> (8 * i));
  }
  record[kShortMessageLengthOffset] = static_cast<char>(text.size());
  record.replace(kShortMessageTextOffset, text.size(), text);
  return record;
}

std::string LogHeader(const std::string& date) {
  return "\r\n-- Morven Activity Log for " + date + " --\r\n\n";
}

std::string ChangeLine(long user, const std::string& before,
                       const std::string& after) {
  return "Processing user #" + std::to_string(user) + ": " + before + " -> " +
         after + "\r\n";
}

std::string RestoreLine(long user, const std::string& before,
                        const std::string& after) {
  return "Restoring user #" + std::to_string(user) + ": " + before + " -> " +
         after + "\r\n";
}

void ProgramTest::SetUp() {
  ResetStages();
  host::SetClock(&clock_);
  host::SetFakeDate(&date_);
  host::SetExitHandler(ThrowExit);
}

void ProgramTest::TearDown() {
  host::SetInterruptSignal(0);
  ResetStages();
  host::SetExitHandler(nullptr);
  host::SetFakeDate(nullptr);
  host::SetClock(nullptr);
  FailAllocations(0, 0);
}

void ProgramTest::UseConfig(const std::string& image) {
  // A fixture's SetUp may have set an image already, so a second call replaces it.
  if (config != nullptr) host::FreeParagraphs(config);
  config = static_cast<unsigned char*>(AllocMem(kConfigImageSize));
  std::copy(image.begin(), image.end(), config);
  TerminateDirectories();
}
