// The program's entry: the command line goes to the driver, which reads it
// before anything else (with no argument, the run).
#include "morven.h"

int main(int argc, char* argv[]) { MorvenMain(argc, argv); }
