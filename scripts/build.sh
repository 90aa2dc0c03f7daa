#!/usr/bin/env bash
# Configures and builds one flavour of Kurvana: build.sh [normal|asan|tsan] -> build/<flavour>
set -euo pipefail
flavour="${1:-normal}"
top="$(cd "$(dirname "$0")/.." && pwd)"
case "$flavour" in
  normal) sanitize="" ;;
  asan) sanitize="address" ;;
  tsan) sanitize="thread" ;;
  *) echo "build.sh: unknown flavour '$flavour' (normal, asan or tsan)" >&2; exit 2 ;;
esac
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$top" -B "$top/build/$flavour" -DKURVANA_SANITIZE="$sanitize" -DKURVANA_WERROR=ON >/dev/null
cmake --build "$top/build/$flavour" -j "$jobs"
