#include "host/date.h"

#include <ctime>

namespace host {
namespace {
bool faked = false;
DosDate fake{};
}  // namespace

DosDate GetDate() {
  if (faked) return fake;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return DosDate{local.tm_year + 1900, local.tm_mday, local.tm_mon + 1};
}

void SetFakeDate(const DosDate* date) {
  faked = date != nullptr;
  if (faked) fake = *date;
}

}  // namespace host
