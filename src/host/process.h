// The process the program runs in: the standard descriptors it is started
// with.
#pragma once

namespace host {

// Opens each of the standard descriptors 0, 1 and 2 that is not open on the
// null device (for reading for 0, writing for 1 and 2), so that no file the
// program opens later can take one of them: output meant for the screen or
// an error report never lands in a board file. main() calls it first.
void OpenStandardDescriptors();

// Whether standard output was open when OpenStandardDescriptors() ran (true
// when it has not run). The screen goes to standard output only then.
bool StandardOutputWasOpen();

}  // namespace host
