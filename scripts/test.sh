#!/usr/bin/env bash
# Builds the project and runs every test: a plain build, one with
# AddressSanitizer and UndefinedBehaviorSanitizer, the libFuzzer targets
# built with clang, each fuzzing for a bounded time (WEXLOR_FUZZ_SECONDS, 60
# by default), the Windows cross build (with libsndfile built for it)
# run under wine, and the browser build (with zlib and libsndfile built for
# it) run under node and in headless Chromium. Also remakes the
# example tape into a scratch file and decodes it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

jobs=$(nproc)
run_build() {  # folder, cmake options...
  local folder=$1
  shift
  cmake -S . -B "$folder" -DWEXLOR_REQUIRE_TEST_TOOLS=ON "$@" >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
}

echo "== plain build"
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== the example maker"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
scripts/make-example.sh "$scratch/tape.raw"
root=$PWD
(cd "$scratch" && "$root/build/release/decoder/wexlor" -s tape.raw)
for file in HELLO NOTES; do cmp "$scratch/$file" "examples/sources/$file"; done
echo "the remade example tape decodes to examples/sources"

echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DWEXLOR_SANITIZE=ON -DWEXLOR_BENCH=OFF

echo "== fuzz build"
run_build build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWEXLOR_FUZZ=ON -DWEXLOR_TESTS=OFF -DWEXLOR_BENCH=OFF \
  -DWEXLOR_FUZZ_SECONDS="${WEXLOR_FUZZ_SECONDS:-60}"

echo "== Windows cross build, run under wine"
# libsndfile and its codecs for it, from the distribution's source packages
# (once: the prefix keeps them).
scripts/windows-sndfile.sh build/windows-deps
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DWEXLOR_TESTS=OFF -DWEXLOR_BENCH=OFF -DWEXLOR_WERROR=ON \
  -DWEXLOR_WINDOWS_SNDFILE="$PWD/build/windows-deps" >/dev/null
cmake --build build/windows -j "$jobs"
tests/windows_check.sh "$PWD/build/windows" "$PWD/build/release" "$PWD/examples"

echo "== browser build, run under node and in a headless browser"
scripts/web-build.sh build/web
tests/web_check.sh "$PWD/build/web" "$PWD/build/release" "$PWD/examples"
