// Drives the capitalization rules on arbitrary fields and aborts when one of
// their promises (tests/support/rule_promises.h, which the rules' tests run
// too) breaks.
//
// Input: the first byte is the field's capacity, the rest its bytes (the
// length byte first), zero-padded to capacity + 1. The field gets a heap
// block of exactly that size, so AddressSanitizer reports any read or write
// outside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/rule_promises.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  const unsigned capacity = data[0];
  const std::size_t field_size = capacity + 1;
  const std::unique_ptr<char[]> field(new char[field_size]());
  std::memcpy(field.get(), data + 1, std::min(size - 1, field_size));
  if (const char* broken =
          rule_promises::BrokenPromise(field.get(), capacity)) {
    (void)std::fprintf(stderr, "broken promise: %s\n", broken);
    std::abort();
  }
  return 0;
}
