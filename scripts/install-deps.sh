#!/usr/bin/env bash
# Installs with apt-get what is missing, and nothing when all is there.
#
#   scripts/install-deps.sh build   what building the two programs needs
#                                   beyond g++ and CMake: libsndfile and zlib
#   scripts/install-deps.sh test    that, and what the tests need: GoogleTest
#                                   and Google Benchmark, the independent FSK
#                                   modulator and sox for the end-to-end
#                                   recordings, groff and man for the manual
#                                   pages, valgrind, xmllint and chromium for
#                                   the report pages, Matrix Brandy to list
#                                   and run BASIC programs, MAME's castool to
#                                   play tape images, clang with its fuzzer
#                                   runtime, and mingw-w64 with its zlib and
#                                   wine for the Windows build, with
#                                   dpkg-dev and make to build libsndfile
#                                   for it from source packages, and
#                                   emscripten for the browser build
set -euo pipefail
profile=${1:-test}

missing=()
header() { [ -f "/usr/include/$1" ] || missing+=("$2"); }
program() { command -v "$1" >/dev/null || missing+=("$2"); }

header sndfile.h libsndfile1-dev
header zlib.h zlib1g-dev
if [ "$profile" = test ]; then
  header gtest/gtest.h libgtest-dev
  header gmock/gmock.h libgmock-dev
  header benchmark/benchmark.h libbenchmark-dev
  program minimodem minimodem
  program sox sox
  program groff groff-base
  program man man-db
  program valgrind valgrind
  program xmllint libxml2-utils
  program chromium chromium
  program brandy brandy
  program castool mame-tools
  program setsid util-linux
  program setpriv util-linux
  program clang++ clang
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    missing+=(libclang-rt-dev)
  program x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing+=(libz-mingw-w64-dev)
  program x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix
  program dpkg-source dpkg-dev
  program make make
  program wine wine
  program emcc emscripten
  [ -e /usr/lib/wine/wine64 ] || missing+=(wine64)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps: please install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
