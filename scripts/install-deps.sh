#!/usr/bin/env bash
# Installs what the tests need beyond the compiler, CMake, GoogleTest and
# Google Benchmark: the independent FSK modulator and sox for the end-to-end
# recordings, and groff for checking the manual pages. Nothing is done when
# they are already there.
set -euo pipefail

missing=()
command -v minimodem >/dev/null || missing+=(minimodem)
command -v sox >/dev/null || missing+=(sox)
command -v groff >/dev/null || missing+=(groff-base)
command -v man >/dev/null || missing+=(man-db)
command -v valgrind >/dev/null || missing+=(valgrind)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps: please install ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
