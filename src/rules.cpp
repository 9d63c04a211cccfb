// The capitalization rules for one address field.
//
// The field is addressed as the board stores it: byte 0 is the length, so the
// text's characters are t[1] to t[n] and the positions below count from 1,
// exactly as the rules are stated.
#include "rules.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

// Only a to z are lowercase. Everything else, the bytes 128 to 255 of the
// board's code page included, counts as uppercase and never changes case.
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
unsigned char ToUpper(unsigned char c) {
  return IsLower(c) ? static_cast<unsigned char>(c - 32) : c;
}
unsigned char ToLower(unsigned char c) {
  return IsUpper(c) ? static_cast<unsigned char>(c + 32) : c;
}

// The length n of the text: the characters the length byte counts, up to the
// first NUL among them. Nothing when the length byte exceeds the capacity,
// which only a damaged record holds; no byte past that is read.
std::optional<unsigned> TextLength(const unsigned char* t, unsigned capacity) {
  const unsigned counted = t[0];
  if (counted > capacity) return std::nullopt;
  const void* nul = std::memchr(t + 1, 0, counted);
  return nul == nullptr ? counted
                        : static_cast<unsigned>(
                              static_cast<const unsigned char*>(nul) - (t + 1));
}

// Byte-wise tests on eight characters in a word, the first character in
// its lowest byte: the top bit of each byte of the result is set where the
// byte passes, and no other bit.
static_assert(std::endian::native == std::endian::little);
constexpr std::uint64_t kEach = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = kEach * 0x80;
constexpr std::uint64_t kLow7 = kEach * 0x7F;

std::uint64_t Equal(std::uint64_t w, unsigned char c) {
  const std::uint64_t v = w ^ (kEach * c);
  return ~(((v & kLow7) + kLow7) | v) & kHigh;
}

// a to z: the low seven bits at or above 'a' and below '{', the top bit
// clear.
std::uint64_t Lowercase(std::uint64_t w) {
  const std::uint64_t low = w & kLow7;
  const std::uint64_t from_a = low + kEach * (0x80 - 'a');
  const std::uint64_t past_z = low + kEach * (0x80 - 'z' - 1);
  return from_a & ~past_z & ~w & kHigh;
}

bool IsP(unsigned char c) { return c == 'p' || c == 'P'; }
bool IsO(unsigned char c) { return c == 'o' || c == 'O'; }

// "PO ": a p, an o and a space, the letters in either case.
bool IsPoAt(const unsigned char* t, unsigned i, unsigned n) {
  return i + 2 <= n && IsP(t[i]) && IsO(t[i + 1]) && t[i + 2] == ' ';
}

// "P.O": a p, a full stop and an o, the letters in either case.
bool IsPDotOAt(const unsigned char* t, unsigned i, unsigned n) {
  return i + 2 <= n && IsP(t[i]) && t[i + 1] == '.' && IsO(t[i + 2]);
}

// A "PO " or "P.O" at position i with a lowercase p or o.
bool BreaksPoRuleAt(const unsigned char* t, unsigned i, unsigned n) {
  if (IsPoAt(t, i, n) && (t[i] == 'p' || t[i + 1] == 'o')) return true;
  if (IsPDotOAt(t, i, n) && (t[i] == 'p' || t[i + 2] == 'o')) return true;
  return false;
}

}  // namespace

int NeedCorrection(char* field, unsigned capacity) {
  auto* t = reinterpret_cast<unsigned char*>(field);
  const std::optional<unsigned> length = TextLength(t, capacity);
  if (!length) return 0;
  const unsigned n = *length;

  // The pass asks this of every field, and most keep the rules: one look at
  // each character answers the tests of case, with no branch on what the
  // characters are; the "PO " and "P.O" rules only where a p is there.
  unsigned capital_due = 1;  // the first character, or one after a space
  unsigned after_comma = 0;  // acts from the next position on
  unsigned lower_seen = 0;
  unsigned broken = 0;  // a lowercase letter where a capital is due
  unsigned p_seen = 0;
  unsigned i = 1;
  // Eight characters at a time, the same tests on each byte of a word.
  for (; i + 7 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, t + i, sizeof w);
    const std::uint64_t lower = Lowercase(w);
    const std::uint64_t space = Equal(w, ' ');
    const std::uint64_t comma = Equal(w, ',');
    // A capital is due at the word's first character after a space before
    // it, and at each one after a space in the word.
    const std::uint64_t due = (space << 8) | (capital_due != 0 ? 0x80U : 0U);
    std::uint64_t commas_before = after_comma != 0 ? kHigh : 0;
    if (comma != 0) {
      const std::uint64_t first = comma & (~comma + 1);
      commas_before |= ~((first << 1) - 1) & kHigh;
      after_comma = 1;
    }
    broken |= (lower & (due | commas_before)) != 0 ? 1U : 0U;
    lower_seen |= lower != 0 ? 1U : 0U;
    p_seen |= Equal(w | kEach * 0x20, 'p') != 0 ? 1U : 0U;
    capital_due = (space >> 63) != 0 ? 1U : 0U;
  }
  for (; i <= n; ++i) {
    const unsigned char c = t[i];
    const unsigned lower = IsLower(c) ? 1U : 0U;
    broken |= lower & (capital_due | after_comma);
    lower_seen |= lower;
    after_comma |= c == ',' ? 1U : 0U;
    capital_due = c == ' ' ? 1U : 0U;
    p_seen |= IsP(c) ? 1U : 0U;
  }
  if (broken != 0) return 1;
  if (p_seen != 0) {
    for (unsigned at = 1; at + 2 <= n; ++at) {
      if (BreaksPoRuleAt(t, at, n)) return 1;
    }
  }
  if (lower_seen != 0) return 0;

  // No lowercase letter at all, the empty text included: lower it, so that
  // MakeCorrection rebuilds its capitals from the rules.
  for (unsigned i = 1; i <= n; ++i) t[i] = ToLower(t[i]);
  return 1;
}

void MakeCorrection(char* field, unsigned capacity) {
  auto* t = reinterpret_cast<unsigned char*>(field);
  const std::optional<unsigned> length = TextLength(t, capacity);
  if (!length) return;
  const unsigned n = *length;

  if (n >= 1) t[1] = ToUpper(t[1]);

  bool after_comma = false;
  for (unsigned i = 1; i <= n; ++i) {
    if (after_comma) t[i] = ToUpper(t[i]);
    if (t[i] == ',') after_comma = true;
    if (i >= 2 && t[i - 1] == ' ') t[i] = ToUpper(t[i]);
    if (IsPoAt(t, i, n)) {
      t[i] = 'P';
      t[i + 1] = 'O';
    }
    if (IsPDotOAt(t, i, n)) {
      t[i] = 'P';
      t[i + 2] = 'O';
    }
  }
}
