#include "restore_rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "rules.h"
#include "support/random_fields.h"
#include "telegard.h"

namespace {

constexpr unsigned kCapacity = kAddress1Capacity;
constexpr std::size_t kFieldSize = kCapacity + 1;  // with the length byte

// A field as a record holds it: the length byte (from the text unless
// given), the stored bytes, then `slack` to the end of the field.
std::string Field(std::string_view stored, int length = -1, char slack = 0) {
  std::string field(kFieldSize, slack);
  field[0] = static_cast<char>(length < 0 ? stored.size() : length);
  field.replace(1, stored.size(), stored);
  return field;
}

// What a run writes of `backup`.
std::string Corrected(std::string field) {
  if (NeedCorrection(field.data(), kCapacity) == 1) {
    MakeCorrection(field.data(), kCapacity);
  }
  return field;
}

// NeedRestoring() on fields in heap blocks of exactly their size, so that
// AddressSanitizer sees any read past them.
bool Need(const std::string& field, const std::string& backup) {
  const std::unique_ptr<char[]> f(new char[kFieldSize]);
  const std::unique_ptr<char[]> b(new char[kFieldSize]);
  field.copy(f.get(), kFieldSize);
  backup.copy(b.get(), kFieldSize);
  return NeedRestoring(f.get(), b.get(), kCapacity);
}

TEST(RestoreRulesTest, PutsBackOnlyWhatTheRunAloneChanged) {
  const struct {
    const char* what;
    std::string backup;  // USERS.DBK's field
    std::string now;     // USERS.DAT's
    bool need;
  } cases[] = {
      {"corrected by the run", Field("123 main street"),
       Field("123 Main Street"), true},
      {"in capitals before the run", Field("RR 2 BOX 19"), Field("Rr 2 Box 19"),
       true},
      {"after a comma", Field("springfield, il"), Field("Springfield, IL"),
       true},
      {"high bytes stay", Field("montr\202al, qc"), Field("Montr\202al, QC"),
       true},
      {"slack bytes kept by the run", Field("po box 5", -1, 'x'),
       Field("PO Box 5", -1, 'x'), true},
      {"text before a NUL", Field(std::string_view("abc\0def", 7)),
       Field(std::string_view("Abc\0def", 7)), true},
      {"kept the rules: the run left it", Field("123 Main St"),
       Field("123 Main St"), false},
      {"reported but unchanged", Field("12345"), Field("12345"), false},
      {"empty", Field(""), Field(""), false},
      {"damaged length byte", Field("abc", 0xC8), Field("abc", 0xC8), false},
      {"already put back", Field("123 main street"), Field("123 main street"),
       false},
      {"the board wrote another text", Field("123 main street"),
       Field("9 Oak Ave"), false},
      {"the board wrote other capitals", Field("123 main street"),
       Field("123 MAIN STREET"), false},
      {"the board shortened it", Field("123 main street"),
       Field("123 Main Stree"), false},
      {"the board's length byte", Field("123 main street"),
       Field("123 Main Street", 14), false},
      {"the board's bytes past the text", Field("123 main street"),
       Field("123 Main Street", -1, 'x'), false},
      {"the board's byte past the NUL", Field(std::string_view("abc\0def", 7)),
       Field(std::string_view("Abc\0deF", 7)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Need(c.now, c.backup), c.need);
    if (!c.need) continue;
    std::string field = c.now;
    RestoreField(field.data(), c.backup.data(), kCapacity);
    EXPECT_EQ(field, c.backup);
    EXPECT_FALSE(Need(field, c.backup));  // a second undo puts back nothing
  }
}

TEST(RestoreRulesTest, CapacityComesFromTheCaller) {
  // Past a capacity of 10 nothing is compared and nothing copied.
  const std::string backup = Field("abc def") + "tail";
  std::string field = Field("Abc Def") + "TAIL";
  EXPECT_TRUE(NeedRestoring(field.data(), backup.data(), 10));
  RestoreField(field.data(), backup.data(), 10);
  EXPECT_EQ(field.substr(0, 11), backup.substr(0, 11));
  EXPECT_EQ(field.substr(11), Field("Abc Def").substr(11) + "TAIL");
}

// Whether `a` and `b`, of one field, differ only in the case of letters of
// the text of `b`: the promise that a field put back shows the same text.
bool OnlyLettersCaseDiffers(const std::string& a, const std::string& b) {
  const auto counted = static_cast<unsigned char>(b[0]);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const auto x = static_cast<unsigned char>(a[i] | 0x20);
    const bool letter = x >= 'a' && x <= 'z' && (a[i] ^ b[i]) == 0x20;
    if (i == 0 || i > counted || !letter) return false;
  }
  return true;
}

// Random backups: what the run made of each is put back exactly when the
// run changed it, and then to the byte; the same with any one byte the
// board wrote since is never put back.
TEST(RestoreRulesPropertyTest, RandomFields) {
  constexpr int kRounds = 100000;
  RandomFields fields(kCapacity);
  for (int round = 0; round < kRounds; ++round) {
    const std::string backup =
        fields.Next().substr(RandomFields::kAt, kFieldSize);
    const std::string run = Corrected(backup);
    SCOPED_TRACE(::testing::PrintToString(backup));
    ASSERT_EQ(Need(run, backup), run != backup) << round;
    if (run != backup) {
      ASSERT_TRUE(OnlyLettersCaseDiffers(run, backup)) << round;
      std::string field = run;
      RestoreField(field.data(), backup.data(), kCapacity);
      ASSERT_EQ(field, backup) << round;
    }
    ASSERT_FALSE(Need(backup, backup)) << round;

    std::string written = run;
    const unsigned at = fields.Draw(kFieldSize);
    written[at] = static_cast<char>(written[at] ^ (1 + fields.Draw(255)));
    ASSERT_FALSE(Need(written, backup)) << round << " at " << at;
  }
}

}  // namespace
