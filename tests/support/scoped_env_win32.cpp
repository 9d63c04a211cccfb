#include <cstdlib>

#include "support/scoped_env.h"

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime's copy of the environment, which getenv() reads.
  (void)_putenv_s(name.c_str(), value ? value->c_str() : "");
}
