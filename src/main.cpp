// The program's entry: the command line goes to the driver, which reads it
// before anything else (with no argument, the run).
#include "host/memory.h"
#include "host/process.h"
#include "morven.h"

int main(int argc, char* argv[]) {
  // A file-size limit makes a write fail, as a full disk does.
  host::IgnoreFileSizeLimitSignal();
  // Memory that runs out anywhere ends the run with its exit code.
  host::SetOutOfMemoryHandler(&EndForWantOfMemory);
  // Before any file is opened: none of them may take a standard descriptor.
  host::OpenStandardDescriptors();
  MorvenMain(argc, argv);
}
