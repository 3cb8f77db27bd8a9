#!/usr/bin/env bash
# Builds both tools and decodes the bundled example tape in out/example:
# the listing appears here, the saved cassette files and __CATALOG__ in that
# folder, and the BASIC program HELLO is converted for PCBBCBASIC as HELLO.pc.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target wexlor quenby >/dev/null
rm -rf out/example
mkdir -p out/example
cd out/example
../../build/release/decoder/wexlor -s -c ../../examples/tape.raw
../../build/release/converter/quenby -from HELLO HELLO.pc
echo
echo "__CATALOG__:"
cat __CATALOG__
echo
echo "Files in out/example:"
ls -l
