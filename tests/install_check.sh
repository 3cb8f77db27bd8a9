#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that both programs
# run from there and that both manual pages render without a warning.
set -eu
build=$1 version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

"$prefix/bin/wexlor" | head -n 1 | grep -qx "Wexlor - version $version"
[ "$("$prefix/bin/wexlor" --version)" = "wexlor $version" ]
[ "$("$prefix/bin/quenby" --version)" = "quenby $version" ]
status=0
"$prefix/bin/quenby" 2>/dev/null || status=$?
[ "$status" -eq 1 ]

for page in wexlor quenby; do
  file="$prefix/share/man/man1/$page.1"
  [ -f "$file" ] || { echo "missing $file"; exit 1; }
  grep -q "^\.TH .* \"$page $version\"" "$file" || { echo "$page.1 does not give version $version"; exit 1; }
  warnings=$(groff -ww -man -Tutf8 -z "$file" 2>&1)
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
  if command -v man >/dev/null; then
    MANWIDTH=80 man -l "$file" 2>&1 >/dev/null | grep . && { echo "man -l $page.1 warned"; exit 1; }
    MANWIDTH=80 man -l "$file" | grep -q "^NAME"
  fi
done
echo "installed and rendered both tools and pages"
