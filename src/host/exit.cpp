#include "host/exit.h"

#include <cstdlib>

#include "host/console.h"

namespace host {
namespace {
ExitHandler handler = nullptr;
}  // namespace

void Exit(int code) {
  if (handler != nullptr) {
    handler(code);
    std::abort();  // a handler must not return
  }
  CloseScreen();
  std::exit(code);
}

void SetExitHandler(ExitHandler h) { handler = h; }

}  // namespace host
