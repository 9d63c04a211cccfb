#!/usr/bin/env bash
# The tests again, built under AddressSanitizer and UndefinedBehaviorSanitizer
# in build/asan (the asan preset).
#   asan.sh build   configure and build
#   asan.sh test    run every test but the checks
source "$(dirname "$0")/common.sh"

case ${1:-} in
  build)
    cmake --preset asan
    cmake --build --preset asan
    ;;
  test)
    ctest --preset asan
    ;;
  *)
    fail "usage: asan.sh build|test"
    ;;
esac
