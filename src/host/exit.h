// Process exit, behind a seam that tests can watch.
#pragma once

namespace host {

// Paints the screen, leaves the host terminal in its own default colours and
// ends the process with `code`, or calls the handler in force.
[[noreturn]] void Exit(int code);

// For tests: Exit() calls `handler` instead of ending the process. The
// handler must not return (a test throws from it). nullptr: end the process.
using ExitHandler = void (*)(int code);
void SetExitHandler(ExitHandler handler);

}  // namespace host
