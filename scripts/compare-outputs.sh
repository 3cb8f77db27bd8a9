#!/usr/bin/env bash
# Compares everything two builds of wexlor write, byte for byte: the listing,
# the messages, the log, the exit status, the saved files, __CATALOG__, the
# UEF and CSW images and the report page and data.
#
#   scripts/compare-outputs.sh [-j JOBS] [-L] BASE
#
# BASE is a commit; it is built apart (build/compare/base-COMMIT) and
# compared with the working tree as built in build/release. The inputs are
#   - every recording the test suite decodes, and every command line it runs
#     in process (the suite is run once with WEXLOR_CORPUS set, and the
#     corpus kept in build/compare/corpus; delete it to make it again);
#   - every recording of the recovery benchmark (made by it, once);
#   - the UEF and CSW images the base build writes of all of those.
# Each recording is decoded with -d -s -c -u -w -p, and with -r too; each
# command line as the test ran it, with -d (-L leaves the log out, for a
# change that is meant to change it). Prints each case that differs and
# ends with status 1 when any does.
set -euo pipefail
jobs=$(nproc)
log=-d
while [ $# -gt 1 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -L) log=-c; shift ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: scripts/compare-outputs.sh [-j JOBS] [-L] BASE" >&2; exit 2; }
root=$(git rev-parse --show-toplevel)
cd "$root"
rev=$(git rev-parse --verify "$1^{commit}")
work=$root/build/compare
mkdir -p "$work"

echo "== the base, $rev"
base_dir=$work/base-$rev
if [ ! -x "$base_dir/build/decoder/wexlor" ]; then
  rm -rf "$base_dir"
  mkdir -p "$base_dir/src"
  git archive "$rev" | tar -x -C "$base_dir/src"
  cmake -S "$base_dir/src" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWEXLOR_TESTS=OFF -DWEXLOR_BENCH=OFF >/dev/null
  cmake --build "$base_dir/build" -j "$jobs" --target wexlor >/dev/null
fi
base=$base_dir/build/decoder/wexlor

echo "== the working tree"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
head=$root/build/release/decoder/wexlor

corpus=$work/corpus
if [ ! -f "$corpus/commands" ]; then
  echo "== the corpus: the test suite's recordings and command lines"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  WEXLOR_CORPUS=$corpus ctest --test-dir build/release -j "$jobs" \
    -LE 'valgrind|install|bench' >/dev/null || echo "(some tests failed; their recordings are kept all the same)"
fi
bench=$root/build/release/bench/cache/recovery
if [ -x "$root/build/release/bench/recovery_bench" ] && ! compgen -G "$bench/*.wav" >/dev/null; then
  echo "== the recovery benchmark's recordings"
  "$root/build/release/bench/recovery_bench" >/dev/null
fi

runs=$work/runs
rm -rf "$runs"
mkdir -p "$runs"

# One case: the decoder run in a folder of its own, with no terminal so
# that the log goes to standard error.
run_case() {  # binary, folder, stdin file or '', arguments...
  local binary=$1 folder=$2 input=$3
  shift 3
  mkdir -p "$folder"
  (
    cd "$folder"
    if [ -n "$input" ]; then
      setsid -w "$binary" "$@" <"$input" >listing 2>errors && echo 0 >status || echo $? >status
    else
      setsid -w "$binary" "$@" </dev/null >listing 2>errors && echo 0 >status || echo $? >status
    fi
  )
}
export -f run_case

# The cases, one a line: name, standard input (a file or nothing) and the
# arguments, separated by the unit separator (tabs would run together).
sep=$'\x1f'
cases=$work/cases
: >"$cases"
add_recordings() {  # folder with recordings
  local file name
  for file in "$1"/*; do
    case $file in *.raw | *.wav | *.flac | *.aiff | *.aif | *.w64 | *.rf64 | *.uef | *.csw) ;; *) continue ;; esac
    name=$(basename "$file")
    echo "rec-$name$sep$sep$log$sep-s$sep-c$sep-u$sep-w$sep-p$sep$file" >>"$cases"
    echo "rec-r-$name$sep$sep$log$sep-r$sep-s$sep-c$sep-u$sep-w$sep-p$sep$file" >>"$cases"
  done
}
add_recordings "$corpus"
[ -d "$bench" ] && add_recordings "$bench"
n=0
sort -u "$corpus/commands" | while IFS= read -r line; do
  n=$((n + 1))
  input=
  if [[ $line == *$'\t<'* ]]; then
    input=${line##*$'\t<'}
    line=${line%$'\t<'*}
  fi
  echo "cmd-$n$sep$input$sep$log$sep${line//$'\t'/$sep}" >>"$cases"
done

run_all() {  # cases file
  while IFS= read -r line; do
    printf '%s\0' "$line"
  done <"$1" | xargs -0 -P "$jobs" -n 1 bash -c '
    IFS=$'"'"'\x1f'"'"' read -r -a fields <<<"$1"
    name=${fields[0]} input=${fields[1]}
    args=("${fields[@]:2}")
    run_case "'"$base"'" "'"$runs"'/base/$name" "$input" "${args[@]}"
    run_case "'"$head"'" "'"$runs"'/head/$name" "$input" "${args[@]}"
  ' _
}

echo "== $(wc -l <"$cases") cases from recordings and command lines"
run_all "$cases"

# The images the base wrote of each recording, decoded in turn.
images=$work/images
rm -rf "$images"
mkdir -p "$images"
count=0
for folder in "$runs"/base/rec-*; do
  for image in "$folder"/*.uef "$folder"/*.csw; do
    [ -f "$image" ] || continue
    count=$((count + 1))
    cp "$image" "$images/$count-$(basename "$image")"
  done
done
: >"$cases.images"
cases_all=$cases
cases=$cases.images
add_recordings "$images"
echo "== $(wc -l <"$cases") cases from the images of those"
run_all "$cases"
cases=$cases_all

differ=0
for folder in "$runs"/base/*; do
  name=$(basename "$folder")
  if ! diff -r -q "$folder" "$runs/head/$name" >/dev/null 2>&1; then
    differ=$((differ + 1))
    echo "-- $name differs:"
    diff -r "$folder" "$runs/head/$name" | head -n 20 || true
  fi
done
total=$(ls "$runs/base" | wc -l)
if [ "$differ" -gt 0 ]; then
  echo "$differ of $total cases differ"
  exit 1
fi
echo "all $total cases write the same"
