#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over every C++ file a configured build directory
# compiles (its compile commands): the program, the tools and the benchmark,
# the tests and their support.
#   tidy.sh BUILD_DIR
# The tests and their support get every check but the path-sensitive
# analyzer (clang-analyzer-*): on a file that includes GoogleTest it takes
# most of a minute, ten times the rest together. The program's own files
# get it in full.
source "$(dirname "$0")/common.sh"

build=${1:?usage: tidy.sh BUILD_DIR}
[[ -f $build/compile_commands.json ]] ||
  fail "no compile_commands.json in $build"
need clang-tidy-14 run-clang-tidy-14

tidy() {
  run-clang-tidy-14 -quiet -p "$build" -clang-tidy-binary clang-tidy-14 \
    -j "$(nproc)" "$@"
}
root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
status=0
tidy "^$root/(src|tools|bench)/(?!.*_test\.cpp$).*\.cpp$" || status=1
tidy -checks='-clang-analyzer-*' "^$root/(src/.*_test|tests/.*)\.cpp$" ||
  status=1
exit $status
