#!/usr/bin/env bash
# clang-format (.clang-format): every C++ file of the tree as the house
# style writes it. On a finding, `clang-format-14 -i FILE` puts it right.
source "$(dirname "$0")/common.sh"

need clang-format-14

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h')
fi
((${#files[@]} > 0)) || fail "no C++ files found"
clang-format-14 --dry-run --Werror "${files[@]}" ||
  fail "files differ from .clang-format (clang-format-14 -i FILE)"
