#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build/fuzz and runs each of them for
# SECONDS (default 60), all at once, each on a scratch copy of its seed corpus fuzz/corpus/NAME/,
# so that nothing new is written into the tree. Fails when a fuzzer reports a crash, a broken
# invariant, a leak or a sanitizer error; the input that did it is kept in build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS]        KURVANA_FUZZ_CXX picks the compiler (default clang++)
set -euo pipefail
seconds="${1:-60}"
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$top/build/fuzz"
cxx="${KURVANA_FUZZ_CXX:-clang++}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  if command -v clang++-14 >/dev/null 2>&1; then cxx=clang++-14; else
    echo "fuzz.sh: no clang++ found (set KURVANA_FUZZ_CXX)" >&2; exit 2
  fi
fi
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$top" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKURVANA_BUILD_FUZZ=ON -DKURVANA_BUILD_TESTS=OFF -DKURVANA_BUILD_BENCH=OFF \
  -DKURVANA_SANITIZE=address -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "$jobs" --target kurvana_fuzzers

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kurvana-fuzz.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

names=()
pids=()
for corpus in "$top"/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz_$name: not built (the bridge's fuzzers need omniORB), skipped"
    continue
  fi
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp -R "$corpus". "$work/corpus/"
  args=(-max_total_time="$seconds" -timeout=20 -max_len=2048 -print_final_stats=1
        -artifact_prefix="$work/artifacts/")
  if [ -f "$top/fuzz/$name.dict" ]; then args+=(-dict="$top/fuzz/$name.dict"); fi
  # The fuzzer's own temporary files (data files of the alias target) go to its scratch folder.
  (cd "$work" && TMPDIR="$work/tmp" exec "$build/fuzz/fuzz_$name" "${args[@]}" "$work/corpus" \
     >"$work/log" 2>&1) &
  names+=("$name")
  pids+=("$!")
done

status=0
for i in "${!names[@]}"; do
  name="${names[$i]}"
  work="$scratch/$name"
  if wait "${pids[$i]}"; then
    runs="$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || true)"
    echo "fuzz_$name: ok, ${runs:-?} runs in ${seconds}s, corpus $(ls "$work/corpus" | wc -l) inputs"
  else
    status=1
    echo "fuzz_$name: FAILED" >&2
    tail -n 60 "$work/log" >&2
    mkdir -p "$build/artifacts/$name"
    cp -R "$work/artifacts/." "$build/artifacts/$name/" 2>/dev/null || true
    echo "fuzz_$name: reproduce with $build/fuzz/fuzz_$name $build/artifacts/$name/<file>" >&2
  fi
done
exit $status
