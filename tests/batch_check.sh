#!/usr/bin/env bash
# Runs the README's recipe for decoding many recordings in parallel on three
# copies of the bundled example, and checks that the three output folders
# come out identical. The recipe is taken from the README itself, so the
# README cannot drift from what works.
set -eu
source_dir=$1 wexlor_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recipe=$(sed -n '/^    mkdir -p decoded$/,/ sh$/p' "$source_dir/README.md" | sed 's/^    //')
[ -n "$recipe" ] || { echo "no batch recipe found in README.md"; exit 1; }

cd "$work"
mkdir recordings
for name in first second "third copy"; do cp "$source_dir/examples/tape.raw" "recordings/$name.raw"; done
PATH="$wexlor_dir:$PATH" bash -c "$recipe"

for name in second "third copy"; do
  diff -r decoded/first "decoded/$name"
done
for file in HELLO NOTES; do cmp "decoded/first/$file" "$source_dir/examples/sources/$file"; done
grep -q "^HELLO" decoded/first/listing.txt
echo "three identical output folders"
