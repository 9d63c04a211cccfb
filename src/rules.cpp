// The capitalization rules for one address field.
//
// The field is addressed as the board stores it: byte 0 is the length, so the
// text's characters are t[1] to t[n] and the positions below count from 1,
// exactly as the rules are stated.
#include "rules.h"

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
  unsigned n = 0;
  while (n < counted && t[n + 1] != 0) ++n;
  return n;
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
  // each character answers every test.
  bool after_comma = false;
  bool has_lower = false;
  for (unsigned i = 1; i <= n; ++i) {
    const unsigned char c = t[i];
    if (IsLower(c)) {
      // The first character, one after a space, any after the first comma.
      if (i == 1 || t[i - 1] == ' ' || after_comma) return 1;
      has_lower = true;
    } else if (c == ',') {
      after_comma = true;  // acts from the next position on
    }
    if (IsP(c) && BreaksPoRuleAt(t, i, n)) return 1;
  }
  if (has_lower) return 0;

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
