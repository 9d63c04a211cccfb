#include "host/date.h"

#include "host/bodies.h"
#include "host/testing.h"

namespace host {
namespace {
bool faked = false;
DosDate fake{};
}  // namespace

DosDate GetDate() { return faked ? fake : LocalDate(); }

void SetFakeDate(const DosDate* date) {
  faked = date != nullptr;
  if (faked) fake = *date;
}

}  // namespace host
