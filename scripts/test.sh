#!/usr/bin/env bash
# Installs what is needed, builds Kurvana three times (plain, ASan+UBSan, TSan) and runs
# every test in each build, then the fuzzers for a bounded time.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

status=0
for flavour in normal asan tsan; do
  echo "=== build: $flavour"
  "$top/scripts/build.sh" "$flavour"
  echo "=== test: $flavour"
  if ! (cd "$top/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 600); then
    status=1
  fi
done

if [ -x "$top/scripts/fuzz.sh" ]; then
  echo "=== fuzz"
  "$top/scripts/fuzz.sh" "${KURVANA_FUZZ_SECONDS:-60}" || status=1
fi
exit $status
