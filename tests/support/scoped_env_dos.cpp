/*
 * Goes through setenv with overwrite on, so an existing value is replaced.
 */
#include <stdlib.h>

#include "support/scoped_env.h"

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    (void)setenv(name.c_str(), value->c_str(), 1);
  } else {
    (void)unsetenv(name.c_str());
  }
}
