// Morven takes no arguments and reads no input: the command line is never
// looked at, so "morven --help" is a full run like any other.
#include "morven.h"

int main() { MorvenMain(); }
