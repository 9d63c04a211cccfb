// Drives the capitalization rules on arbitrary fields and aborts when one of
// their promises breaks.
//
// Input: the first byte is the field's capacity, the rest its bytes (the
// length byte first), zero-padded to capacity + 1. The field gets a heap
// block of exactly that size, so AddressSanitizer reports any read or write
// outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rules.h"

namespace {

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

void Require(bool holds) {
  if (!holds) std::abort();
}

// The text's length: the counted characters up to the first NUL, or -1 for
// a length byte above the capacity.
int TextLength(const unsigned char* field, unsigned capacity) {
  if (field[0] > capacity) return -1;
  int n = 0;
  while (n < field[0] && field[n + 1] != 0) ++n;
  return n;
}

bool HasLower(const unsigned char* field, int n) {
  for (int i = 1; i <= n; ++i) {
    if (IsLower(field[i])) return true;
  }
  return false;
}

// Every byte outside t[1..n] is as it was; inside, each is as it was or its
// letter lowered (to_lower) or raised (otherwise).
bool OnlyCaseChanged(const unsigned char* before, const unsigned char* after,
                     std::size_t size, int n, bool to_lower) {
  for (std::size_t i = 0; i < size; ++i) {
    if (after[i] == before[i]) continue;
    const bool in_text = i >= 1 && static_cast<int>(i) <= n;
    const unsigned b = before[i];
    const unsigned a = after[i];
    const bool changed_case = to_lower ? (b >= 'A' && b <= 'Z' && a == b + 32)
                                       : (IsLower(b) && a == b - 32);
    if (!in_text || !changed_case) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const unsigned capacity = data[0];
  const std::size_t field_size = capacity + 1;
  std::unique_ptr<unsigned char[]> field(new unsigned char[field_size]);
  std::unique_ptr<unsigned char[]> stored(new unsigned char[field_size]);
  std::unique_ptr<unsigned char[]> step(new unsigned char[field_size]);
  std::memset(stored.get(), 0, field_size);
  std::memcpy(stored.get(), data + 1, std::min(size - 1, field_size));
  std::memcpy(field.get(), stored.get(), field_size);
  auto* text = reinterpret_cast<char*>(field.get());
  const auto same_as = [&](const unsigned char* other) {
    return std::memcmp(field.get(), other, field_size) == 0;
  };

  const int n = TextLength(stored.get(), capacity);
  const bool had_lower = n >= 0 && HasLower(stored.get(), n);

  // NeedCorrection lowers a text without lowercase letters and changes no
  // other field; a damaged field needs nothing.
  const int need = NeedCorrection(text, capacity);
  Require(need == 0 || need == 1);
  Require(OnlyCaseChanged(stored.get(), field.get(), field_size, n, true));
  if (n < 0) Require(need == 0);
  if (n >= 0 && !had_lower) Require(need == 1);
  if (had_lower) Require(same_as(stored.get()));

  // MakeCorrection only raises letters, and a second time changes nothing.
  std::memcpy(step.get(), field.get(), field_size);
  MakeCorrection(text, capacity);
  Require(OnlyCaseChanged(step.get(), field.get(), field_size, n, false));
  if (had_lower) Require((need == 1) == !same_as(stored.get()));
  std::memcpy(step.get(), field.get(), field_size);
  MakeCorrection(text, capacity);
  Require(same_as(step.get()));

  // A corrected text is reported again only when it has no lowercase letter.
  const int again = NeedCorrection(text, capacity);
  Require(again == (n >= 0 && !HasLower(step.get(), n) ? 1 : 0));
  return 0;
}
