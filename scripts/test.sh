#!/usr/bin/env bash
# Builds the project three times and runs every test: a plain build, one
# with AddressSanitizer and UndefinedBehaviorSanitizer, and the libFuzzer
# targets built with clang, each fuzzing for a bounded time
# (WEXLOR_FUZZ_SECONDS, 60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_build() {  # folder, cmake options...
  local folder=$1
  shift
  cmake -S . -B "$folder" "$@" >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DWEXLOR_SANITIZE=ON -DWEXLOR_BENCH=OFF
echo "== fuzz build"
run_build build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEXLOR_FUZZ=ON -DWEXLOR_TESTS=OFF -DWEXLOR_BENCH=OFF \
  -DWEXLOR_FUZZ_SECONDS="${WEXLOR_FUZZ_SECONDS:-60}"
