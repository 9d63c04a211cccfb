#!/usr/bin/env bash
# A board under the real DOSBox beside Morven: the DOS programs of
# tests/dos, assembled by the build with nasm, run under DOSBox headless
# while Morven runs on the board's files.
#   dosbox.sh BUILD_DIR
source "$(dirname "$0")/common.sh"

build=${1:?usage: dosbox.sh BUILD_DIR}
need dosbox nasm
[[ -x $build/morven_dosbox_tests ]] || fail "$build/morven_dosbox_tests is not built"
for program in HOLD MARK OPENLOOP; do
  [[ -f $build/dos/$program.COM ]] ||
    fail "$build/dos/$program.COM is not built (was nasm found when $build was configured?)"
done
"$build/morven_dosbox_tests"
