# Sourced by each check: strict mode, the source tree as the working
# directory, and `need` for the tools a check cannot do without.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

# Only `need` ends a check with the skip code: any other command's 77 (a
# fuzz target's default for a crash, say) is a failure.
skipping=
trap 'status=$?; ((status == 77)) && [[ -z $skipping ]] && exit 1; exit $status' EXIT

# need TOOL...: a check whose tools are missing is skipped (CTest's
# SKIP_RETURN_CODE), except in CI, where it means the machine is not set up.
need() {
  local tool missing=()
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "not installed: ${missing[*]}" >&2
  [[ -n ${CI:-} ]] && exit 1
  skipping=yes
  exit 77
}

# fail MESSAGE: ends the check with a message saying why.
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
