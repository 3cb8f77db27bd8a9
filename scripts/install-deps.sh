#!/usr/bin/env bash
# Installs what the tests need beyond g++, CMake, GoogleTest and Google
# Benchmark: the independent FSK modulator and sox for the end-to-end
# recordings, groff and man for checking the manual pages, valgrind, and
# clang with its fuzzer runtime. Nothing is done when they are already there.
set -euo pipefail

missing=()
command -v minimodem >/dev/null || missing+=(minimodem)
command -v sox >/dev/null || missing+=(sox)
command -v groff >/dev/null || missing+=(groff-base)
command -v man >/dev/null || missing+=(man-db)
command -v valgrind >/dev/null || missing+=(valgrind)
command -v setsid >/dev/null || missing+=(util-linux)
command -v clang++ >/dev/null || missing+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
  missing+=(libclang-rt-dev)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps: please install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
