// What an undo puts back of one address field.
#include "restore_rules.h"

#include <cstring>

#include "rules.h"

bool NeedRestoring(const char* field, const char* backup, unsigned capacity) {
  // The rules work in place: on a copy, as a run would have met the field.
  char corrected[1 + 255];
  if (capacity > 255) return false;
  const std::size_t size = std::size_t{capacity} + 1;
  std::memcpy(corrected, backup, size);
  if (NeedCorrection(corrected, capacity) == 1) {
    MakeCorrection(corrected, capacity);
  }
  return std::memcmp(field, corrected, size) == 0 &&
         std::memcmp(field, backup, size) != 0;
}

void RestoreField(char* field, const char* backup, unsigned capacity) {
  std::memcpy(field, backup, std::size_t{capacity} + 1);
}
