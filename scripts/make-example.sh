#!/usr/bin/env bash
# Makes the bundled example tape from the files in examples/sources, the way
# a BBC Micro would record them: the bit stream from the test synthesiser,
# modulated by minimodem (an independent FSK modulator) at 48000 Hz and
# resampled to 22050 Hz unsigned 8-bit mono by sox.
#
#   scripts/make-example.sh [OUT]     OUT is examples/tape.raw by default
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-examples/tape.raw}
scripts/install-deps.sh test
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tapesynth >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/tests/synth/tapesynth -b "$work/tape.bits" \
  HELLO=examples/sources/HELLO@E00@8023 NOTES=examples/sources/NOTES@1900@1900
minimodem --tx --quiet --binary-raw 1 --mark 2400 --space 1200 -R 48000 -v 0.7 \
  -f "$work/tape.wav" 1200 <"$work/tape.bits"
sox -D -R "$work/tape.wav" -t u8 -c 1 -r 22050 "$out"
ls -l "$out"
