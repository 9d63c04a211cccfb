// The test support library: scoped temporary directories, the
// pseudo-terminal runner and the paths of the built programs.
