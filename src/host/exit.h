// Process exit, behind a seam that tests can watch.
#pragma once

namespace host {

// Paints the screen, leaves the host terminal in its own default colours and
// ends the process with `code`, or calls the handler in force.
[[noreturn]] void Exit(int code);

// Ends the process with `code` at once: no paint, no exit processing. For a
// failure met while the process is ending already, when the screen cannot
// be painted any more.
[[noreturn]] void QuickExit(int code);

// The code Exit() is ending the process with, from its call on; -1 before.
int ExitingWith();

}  // namespace host
