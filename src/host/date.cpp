/*
 * Gives the host's local date unless a fake one is set.
 */
#include "host/date.h"

#include <utility>

#include "host/bodies.h"
#include "host/testing.h"

namespace host {
namespace {
const DosDate* fake = nullptr;
}  // namespace

DosDate GetDate() { return fake != nullptr ? *fake : LocalDate(); }

// Keeps the pointer, not a copy: `*date` must outlive its use. Null restores the host's date.
const DosDate* SetFakeDate(const DosDate* date) {
  return std::exchange(fake, date);
}

}  // namespace host
