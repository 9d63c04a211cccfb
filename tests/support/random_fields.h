// Random address fields for the property tests of the rules and of what an
// undo puts back: a field in the middle of a larger buffer, its length byte
// 0 to 255, its bytes drawn so that the rules' characters turn up often.
// Header-only; the same seed gives every run the same fields.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

class RandomFields {
 public:
  static constexpr std::size_t kBufferSize = 96;
  static constexpr std::size_t kAt = 32;  // where the field starts

  explicit RandomFields(unsigned capacity) : capacity_(capacity) {}

  // A buffer of kBufferSize random bytes with a field of the capacity at
  // kAt.
  std::string Next() {
    std::string buffer(kBufferSize, '\0');
    for (char& c : buffer) c = Byte();
    // Half the lengths fit the field, half are anything a byte can hold.
    buffer[kAt] =
        static_cast<char>(Draw(2) == 0 ? Draw(capacity_ + 1) : Draw(256));
    return buffer;
  }

  // A number from 0 to n - 1.
  unsigned Draw(unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(random_);
  }

  // A byte as a field's are drawn.
  char Byte() {
    static constexpr std::string_view kRuleBytes = "pPoO.,  ";
    switch (Draw(3)) {
      case 0:
        return kRuleBytes[Draw(kRuleBytes.size())];
      case 1:
        return static_cast<char>('A' + Draw(26) + 32 * Draw(2));
      default:
        return static_cast<char>(Draw(256));
    }
  }

 private:
  unsigned capacity_;
  std::mt19937 random_{0x4D6F7276};
};
