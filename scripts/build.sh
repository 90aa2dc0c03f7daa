#!/usr/bin/env bash
# Configures and builds one flavour of Kurvana: build.sh [normal|asan|tsan] -> build/<flavour>
set -euo pipefail
flavour="${1:-normal}"
top="$(cd "$(dirname "$0")/.." && pwd)"
# Warnings are errors in the plain build; GCC's flow warnings give false alarms on
# sanitizer-instrumented code, so those builds only show them.
case "$flavour" in
  normal) sanitize=""; werror=ON ;;
  asan) sanitize="address"; werror=OFF ;;
  tsan) sanitize="thread"; werror=OFF ;;
  *) echo "build.sh: unknown flavour '$flavour' (normal, asan or tsan)" >&2; exit 2 ;;
esac
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$top" -B "$top/build/$flavour" -DKURVANA_SANITIZE="$sanitize" -DKURVANA_WERROR="$werror" >/dev/null
cmake --build "$top/build/$flavour" -j "$jobs"
