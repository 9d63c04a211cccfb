#!/usr/bin/env bash
# The libFuzzer targets, built with clang in build/fuzz (the fuzz preset).
#   fuzz.sh build        configure and build
#   fuzz.sh run NAME     run fuzz/NAME.cpp's target for MORVEN_FUZZ_SECONDS
#                        (default 20), from fuzz/corpus/NAME/ when present
# What a run finds is kept in build/fuzz/corpus/NAME/ for the next run; a
# failing input is written to build/fuzz/NAME-crash-* and reported.
source "$(dirname "$0")/common.sh"

case ${1:-} in
  build)
    need clang++-14
    cmake --preset fuzz
    # A build directory first configured with another compiler loses the
    # preset's variables when CMake switches compilers; start it afresh.
    grep -q '^MORVEN_FUZZ:BOOL=ON$' build/fuzz/CMakeCache.txt ||
      cmake --preset fuzz --fresh
    cmake --build --preset fuzz
    ;;
  run)
    name=${2:?usage: fuzz.sh run NAME}
    need clang++-14
    target=build/fuzz/$name
    [[ -x $target ]] || fail "$target is not built"
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=()
    [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
    "$target" -max_total_time="${MORVEN_FUZZ_SECONDS:-20}" -timeout=10 \
      -error_exitcode=1 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/$name-" "$corpus" "${seeds[@]}" ||
      fail "$name: the failing input is build/fuzz/$name-*; run it again" \
        "with $target FILE"
    ;;
  *)
    fail "usage: fuzz.sh build|run NAME"
    ;;
esac
