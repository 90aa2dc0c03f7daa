#!/usr/bin/env bash
# Installs what is needed, builds Kurvana as the README's Install section does (Release, without
# the tests, for the prefix /usr) and checks its Debian packages with lintian, then builds it
# three times (plain, ASan+UBSan, TSan) and runs every test in each build, then the fuzzers for
# a bounded time.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"

jobs="$(nproc 2>/dev/null || echo 2)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

status=0

# build/notests: no test is built (the benchmarks are), and `cpack -G DEB` there gives the
# packages, which lintian must find without an error or a warning.
packages() {
  local dir="$top/build/notests"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKURVANA_BUILD_TESTS=OFF \
    -DKURVANA_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null &&
    cmake --build "$dir" -j "$jobs" &&
    rm -f "$dir"/*.deb &&
    (cd "$dir" && cpack -G DEB >/dev/null) &&
    lintian --fail-on error,warning "$dir"/*.deb
}
echo "=== build without tests, Debian packages, lintian"
packages || status=1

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
