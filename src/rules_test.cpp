#include "rules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "support/random_fields.h"
#include "support/rule_promises.h"
#include "telegard.h"

namespace {

constexpr unsigned kCapacity = kAddress1Capacity;
constexpr std::size_t kFieldSize = kCapacity + 1;  // with the length byte

// A field as the record holds it: the length byte, the stored bytes, then
// zeros to the end of the field.
std::string Field(std::string_view stored) {
  std::string field(kFieldSize, '\0');
  field[0] = static_cast<char>(stored.size());
  field.replace(1, stored.size(), stored);
  return field;
}

// The text as the log shows it: the counted characters up to any NUL.
std::string Text(const std::string& field) {
  const auto counted = static_cast<unsigned char>(field[0]);
  const std::string text = field.substr(1, counted);
  return text.substr(0, text.find('\0'));
}

struct Example {
  const char* stored;
  int need;
  const char* after_need;  // what the log shows before the arrow
  const char* after_make;  // nullptr: MakeCorrection is not called
};

// The worked examples, one field each.
constexpr Example kExamples[] = {
    {"123 main street", 1, "123 main street", "123 Main Street"},
    {"springfield, il 62704", 1, "springfield, il 62704",
     "Springfield, IL 62704"},
    {"Springfield, Il", 1, "Springfield, Il", "Springfield, IL"},
    {"Main St, Apt 5", 1, "Main St, Apt 5", "Main St, APT 5"},
    {"a, b, c", 1, "a, b, c", "A, B, C"},
    {"po box 55", 1, "po box 55", "PO Box 55"},
    {"pO Box", 1, "pO Box", "PO Box"},
    {"p.o. box 1234", 1, "p.o. box 1234", "P.O. Box 1234"},
    {"P.o box", 1, "P.o box", "P.O Box"},
    {"p. o. box 3", 1, "p. o. box 3", "P. O. Box 3"},
    {"Box p.o", 1, "Box p.o", "Box P.O"},
    {"123 Main po", 1, "123 Main po", "123 Main Po"},
    {"1 Campo Verde", 1, "1 Campo Verde", "1 CamPO Verde"},
    {"RR 2 BOX 19", 1, "rr 2 box 19", "Rr 2 Box 19"},
    {"SPRINGFIELD, IL", 1, "springfield, il", "Springfield, IL"},
    {"APO AE 09012", 1, "apo ae 09012", "APO Ae 09012"},
    {"PO 5", 1, "po 5", "PO 5"},
    {"12345", 1, "12345", "12345"},
    {"123 Main St", 0, "123 Main St", nullptr},
    {"Apt. 4b", 0, "Apt. 4b", nullptr},
    {"P.O. Box 5", 0, "P.O. Box 5", nullptr},
    {"PO Box 12", 0, "PO Box 12", nullptr},
    {"McDonald Rd", 0, "McDonald Rd", nullptr},
    // A lowercase first character is reason enough.
    {"x", 1, "x", "X"},
    // Texts without a letter, the empty one among them, are reported and
    // stay as they are.
    {"", 1, "", ""},
    {"#4-6 / 7", 1, "#4-6 / 7", "#4-6 / 7"},
    {",,, ...", 1, ",,, ...", ",,, ..."},
    // "po" and "p." at the very end make no pattern; a whole "p.o" does.
    {"Xpo", 0, "Xpo", nullptr},
    {"Xp.", 0, "Xp.", nullptr},
    {"Xpo,", 0, "Xpo,", nullptr},
    {"Xp.o", 1, "Xp.o", "XP.O"},
    {"Box p.", 1, "Box p.", "Box P."},
    // The patterns match inside words.
    {"Shipo Rd", 1, "Shipo Rd", "ShiPO Rd"},
    {"Hip.o", 1, "Hip.o", "HiP.O"},
    {"Xpopo p", 1, "Xpopo p", "XpoPO P"},
    // A comma needs no space after it; before the first comma the case is
    // free.
    {"a,b", 1, "a,b", "A,B"},
    {"Main St,apt 5,x", 1, "Main St,apt 5,x", "Main St,APT 5,X"},
    {"Main st,", 1, "Main st,", "Main St,"},
    {"MaiN,", 0, "MaiN,", nullptr},
};

// Runs the two operations the way the correction pass does; returns what
// NeedCorrection returned.
int Correct(std::string& field) {
  const int need = NeedCorrection(field.data(), kCapacity);
  if (need == 1) MakeCorrection(field.data(), kCapacity);
  return need;
}

TEST(RulesTest, WorkedExamples) {
  for (const Example& example : kExamples) {
    SCOPED_TRACE(example.stored);
    std::string field = Field(example.stored);
    const std::string stored = field;

    // Compared as whole fields: the length byte and the bytes after the
    // text must stay as they were.
    EXPECT_EQ(NeedCorrection(field.data(), kCapacity), example.need);
    EXPECT_EQ(field, Field(example.after_need));
    if (example.after_make == nullptr) {
      EXPECT_EQ(field, stored);
      continue;
    }
    MakeCorrection(field.data(), kCapacity);
    EXPECT_EQ(field, Field(example.after_make));

    // The next run reports only a text still without a lowercase letter,
    // and writes it back as it is.
    EXPECT_EQ(Correct(field),
              rule_promises::HasLower(example.after_make) ? 0 : 1);
    EXPECT_EQ(field, Field(example.after_make));
  }
}

TEST(RulesTest, HighBytesNeverChangeAndCountAsUppercase) {
  // Only the high byte and capitals: no lowercase letter, so it is lowered
  // and rebuilt, the high byte left alone.
  std::string field = Field("CAF\xC9 \xE9TOILE");
  EXPECT_EQ(NeedCorrection(field.data(), kCapacity), 1);
  EXPECT_EQ(Text(field), "caf\xC9 \xE9toile");
  MakeCorrection(field.data(), kCapacity);
  EXPECT_EQ(Text(field), "Caf\xC9 \xE9toile");

  // A high byte first, or after a space, breaks no rule.
  field = Field("\351cole \310st");  // 0xE9 and 0xC8, in octal before letters
  EXPECT_EQ(NeedCorrection(field.data(), kCapacity), 0);
  field = Field("\xC8 main, \xE0 \xE9");
  EXPECT_EQ(Correct(field), 1);
  EXPECT_EQ(Text(field), "\xC8 Main, \xE0 \xE9");
}

TEST(RulesTest, NulEndsTheText) {
  // " st" after the NUL would break a rule; it is not part of the text.
  std::string field = Field(std::string_view("Main\0 st", 8));
  const std::string stored = field;
  EXPECT_EQ(NeedCorrection(field.data(), kCapacity), 0);
  EXPECT_EQ(field, stored);

  // The text before the NUL has no lowercase letter: only it is lowered and
  // rebuilt; the NUL and what follows stay.
  field = Field(std::string_view("MAIN ST\0ABC def", 15));
  EXPECT_EQ(NeedCorrection(field.data(), kCapacity), 1);
  EXPECT_EQ(field, Field(std::string_view("main st\0ABC def", 15)));
  MakeCorrection(field.data(), kCapacity);
  EXPECT_EQ(field, Field(std::string_view("Main St\0ABC def", 15)));

  // A NUL first: the empty text.
  field = Field(std::string_view("\0abc", 4));
  EXPECT_EQ(Correct(field), 1);
  EXPECT_EQ(field, Field(std::string_view("\0abc", 4)));

  // A pattern cut by the NUL does not match.
  field = Field(std::string_view("Xpo\0 ", 5));
  EXPECT_EQ(NeedCorrection(field.data(), kCapacity), 0);
}

// address1 of 30 characters directly followed by address2's length byte.
class FullAddress1Test : public ::testing::Test {
 protected:
  // Every other byte is a capital, which a stray lowering would change.
  void Put(std::string_view address1, unsigned char address2_length) {
    record_.fill('Z');
    record_[kAddress1Offset] = static_cast<char>(address1.size());
    address1.copy(&record_[kAddress1Offset + 1], address1.size());
    record_[kAddress2Offset] = static_cast<char>(address2_length);
    before_ = record_;
  }
  char* address1() { return &record_[kAddress1Offset]; }
  char* address2() { return &record_[kAddress2Offset]; }
  std::string Text1() const {
    return std::string(&record_[kAddress1Offset + 1], kAddress1Capacity);
  }
  // Every byte but address1's text, and the first `address2_text` characters
  // of address2's, is as it was.
  void ExpectOnlyTextsChanged(std::size_t address2_text = 0) const {
    for (std::size_t at = 0; at < record_.size(); ++at) {
      if (at > kAddress1Offset && at <= kAddress1Offset + 30) continue;
      if (at > kAddress2Offset && at <= kAddress2Offset + address2_text) {
        continue;
      }
      EXPECT_EQ(record_[at], before_[at]) << "at offset " << at;
    }
  }

  std::array<char, kUserRecordSize> record_{};
  std::array<char, kUserRecordSize> before_{};
};

TEST_F(FullAddress1Test, CapitalsAreLoweredUpToTheLastCharacterOnly) {
  Put("123456789 123456789 12345 ABCD", 'A');  // 'A' would be lowered
  EXPECT_EQ(NeedCorrection(address1(), kAddress1Capacity), 1);
  EXPECT_EQ(Text1(), "123456789 123456789 12345 abcd");
  ExpectOnlyTextsChanged();
  MakeCorrection(address1(), kAddress1Capacity);
  EXPECT_EQ(Text1(), "123456789 123456789 12345 Abcd");
  ExpectOnlyTextsChanged();
}

TEST_F(FullAddress1Test, BothFieldsAreCorrectedApart) {
  Put("123456789 123456789 12345 ABCD", 15);
  std::memcpy(address2() + 1, "springfield, il", 15);
  before_ = record_;
  EXPECT_EQ(NeedCorrection(address1(), kAddress1Capacity), 1);
  MakeCorrection(address1(), kAddress1Capacity);
  EXPECT_EQ(NeedCorrection(address2(), kAddress2Capacity), 1);
  MakeCorrection(address2(), kAddress2Capacity);
  EXPECT_EQ(Text1(), "123456789 123456789 12345 Abcd");
  EXPECT_EQ(std::string(address2(), 16), "\x0FSpringfield, IL");
  ExpectOnlyTextsChanged(15);
}

TEST_F(FullAddress1Test, PatternsDoNotReachIntoAddress2) {
  // With address2's length byte as a third character these would be a
  // "po " and a "p.o".
  struct Case {
    const char* address1;
    unsigned char next;
  };
  for (const Case& c : {Case{"123456789 123456789 1234 Xxxpo", ' '},
                        Case{"123456789 123456789 1234 Xxxp.", 'o'}}) {
    SCOPED_TRACE(c.address1);
    Put(c.address1, c.next);
    EXPECT_EQ(NeedCorrection(address1(), kAddress1Capacity), 0);
    MakeCorrection(address1(), kAddress1Capacity);
    ExpectOnlyTextsChanged();
  }
}

TEST_F(FullAddress1Test, CommaRunsToTheLastCharacterOnly) {
  Put("Main St, Apt 123456789 1234567", 'a');
  EXPECT_EQ(NeedCorrection(address1(), kAddress1Capacity), 1);
  MakeCorrection(address1(), kAddress1Capacity);
  EXPECT_EQ(Text1(), "Main St, APT 123456789 1234567");
  ExpectOnlyTextsChanged();
}

TEST(RulesTest, OversizedLengthByteLeavesTheFieldAlone) {
  for (const unsigned length : {31u, 32u, 65u, 97u, 200u, 255u}) {
    SCOPED_TRACE(length);
    std::string buffer(300, 'a');  // all lowercase: every rule would fire
    buffer[0] = static_cast<char>(length);
    buffer[1] = 'x';
    const std::string before = buffer;
    EXPECT_EQ(NeedCorrection(buffer.data(), kCapacity), 0);
    MakeCorrection(buffer.data(), kCapacity);
    EXPECT_EQ(buffer, before);
  }
  // All capitals would otherwise be lowered.
  std::string buffer(300, 'A');
  buffer[0] = static_cast<char>(kCapacity + 1);
  const std::string before = buffer;
  EXPECT_EQ(NeedCorrection(buffer.data(), kCapacity), 0);
  EXPECT_EQ(buffer, before);
}

TEST(RulesTest, LengthByteAtCapacityIsCorrected) {
  std::string field = Field(std::string(kCapacity, 'A'));
  EXPECT_EQ(Correct(field), 1);
  EXPECT_EQ(Text(field), "A" + std::string(kCapacity - 1, 'a'));
}

TEST(RulesTest, CapacityComesFromTheCaller) {
  std::string field = Field("abc def");
  EXPECT_EQ(NeedCorrection(field.data(), 6), 0);
  MakeCorrection(field.data(), 6);
  EXPECT_EQ(Text(field), "abc def");
  EXPECT_EQ(Correct(field), 1);  // kCapacity
  EXPECT_EQ(Text(field), "Abc Def");
}

// Every promise of the rules on each field, and not a byte beyond it
// touched.
TEST(RulesPropertyTest, RandomFields) {
  constexpr int kRounds = 100000;
  constexpr std::size_t kAt = RandomFields::kAt;
  RandomFields fields(kCapacity);
  for (int round = 0; round < kRounds; ++round) {
    const std::string stored = fields.Next();
    std::string buffer = stored;
    ASSERT_STREQ(rule_promises::BrokenPromise(&buffer[kAt], kCapacity), nullptr)
        << "round " << round << ", field "
        << ::testing::PrintToString(stored.substr(kAt, kFieldSize));
    ASSERT_EQ(buffer.substr(0, kAt), stored.substr(0, kAt)) << round;
    ASSERT_EQ(buffer.substr(kAt + kFieldSize), stored.substr(kAt + kFieldSize))
        << round;
  }
}

}  // namespace
