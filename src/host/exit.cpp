/*
 * Ends the process, either through a handler or by closing the screen and then running normal exit
 * processing.
 */
#include "host/exit.h"

#include <cstdlib>
#include <utility>

#include "host/testing.h"
#include "screen/console.h"

namespace host {
namespace {
ExitHandler handler = nullptr;
int exiting_with = -1;
}  // namespace

void Exit(int code) {
  if (handler != nullptr) {
    handler(code);
    std::abort();  // a handler must not return
  }
  // Set before the calls below, so that whatever they run already finds the code in ExitingWith().
  exiting_with = code;
  CloseScreen();
  std::exit(code);
}

void QuickExit(int code) { std::_Exit(code); }

int ExitingWith() { return exiting_with; }

ExitHandler SetExitHandler(ExitHandler h) { return std::exchange(handler, h); }

}  // namespace host
