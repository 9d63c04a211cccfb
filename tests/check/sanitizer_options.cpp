// Linked into the program in sanitizer builds only: the options it starts
// with, since the tests run it with an environment of their own.
//
// The out-of-memory tests preload tests/failalloc ahead of the ASan runtime,
// which by default refuses to start unless it comes first; the shim only
// forwards to the runtime's allocator, so the order does no harm.
extern "C" const char* __asan_default_options() {
  return "verify_asan_link_order=0";
}

extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
