#!/usr/bin/env bash
# Runs the browser build of both programs under node, as the page runs
# them (the files in the module's memory, run-program.js), and the page in a
# headless Chromium, on the bundled example, on the
# native build's UEF and CSW images of it and on a WAV file sox makes of it,
# and compares everything they write with the native build, byte for byte:
# the listing and messages, the exit status, saved files, .inf files,
# __CATALOG__, the UEF, CSW and WAV images, the report's page and data, and
# the converter's bytes and text.
#
#   tests/web_check.sh WEB-BUILD NATIVE-BUILD EXAMPLES
set -eu
web=$1 native=$2 examples=$3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The distribution's node modules, for a node that is not the distribution's.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

folders=""
run_both() {  # folder-name, program, "input files", arguments...
  local name=$1 program=$2 inputs=$3
  shift 3
  for side in native web; do
    mkdir -p "$work/$side/$name"
    for input in $inputs; do cp "$input" "$work/$side/$name/"; done
  done
  local status
  status=0
  (cd "$work/native/$name" && "$native/$program" "$@" >stdout.txt 2>stderr.txt) || status=$?
  echo $status >"$work/native/$name/status.txt"
  status=0
  (cd "$work/web/$name" &&
    node --no-experimental-fetch "$here/web/run-node.js" "$web/$program.js" "$@" >stdout.txt 2>stderr.txt) ||
    status=$?
  echo $status >"$work/web/$name/status.txt"
  folders="$folders $name"
}

run_both decode decoder/wexlor "$examples/tape.raw" -s -c -i -u -a -w -p tape.raw
run_both recovery decoder/wexlor "$examples/tape.raw" -r -s -c -u -w -p tape.raw
cp "$work/native/decode/tape.uef" "$work/image.uef"
cp "$work/native/decode/tape.csw" "$work/image.csw"
cp "$work/native/decode/HELLO" "$work/HELLO"
run_both uef decoder/wexlor "$work/image.uef" -r -s -c -u -a -w -p image.uef
run_both csw decoder/wexlor "$work/image.csw" -r -s -c -u -p image.csw
sox -t u8 -r 22050 -c 1 "$examples/tape.raw" -b 16 "$work/sound.wav"
run_both sound decoder/wexlor "$work/sound.wav" -r -s -c -u -p sound.wav
run_both missing decoder/wexlor "" -s nothing.raw
run_both from converter/quenby "$work/HELLO" -from HELLO HELLO.pc
run_both list converter/quenby "$work/HELLO" -listo 7 -list HELLO
printf '10 PRINT "HI"\r\n20 GOTO 10\r\n' >"$work/typed.txt"
run_both tokenise converter/quenby "$work/typed.txt" -tokenise typed.txt TYPED
run_both usage converter/quenby "" -list -x

failed=0
# The page itself in a headless browser: it decodes the example as if it
# had been dropped (index.html#selftest), and lists and offers what the
# native build lists and writes.
mkdir -p "$work/page"
cp "$web/page/"* "$examples/tape.raw" "$work/page/"
timeout 120 chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files \
  --virtual-time-budget=60000 --dump-dom "file://$work/page/index.html#selftest" 2>/dev/null >"$work/page.html" || true
grep -q '<p id="state">Done.</p>' "$work/page.html" || { echo "web_check: the page did not decode the example"; failed=1; }
listing=$(sed -n 's/.*<pre id="listing">//p' "$work/page.html")
[ "$listing" = "$(head -1 "$work/native/decode/stdout.txt")" ] ||
  { echo "web_check: the page's listing begins \"$listing\""; failed=1; }
for line in $(tail -n +2 "$work/native/decode/stdout.txt" | tr '\t' ','); do
  grep -q "$(echo "$line" | tr ',' '\t')" "$work/page.html" || { echo "web_check: the page lacks $line"; failed=1; }
done
for file in HELLO NOTES __CATALOG__ tape.uef tape.html tape.json; do
  grep -q "download=\"$file\"" "$work/page.html" || { echo "web_check: the page offers no $file"; failed=1; }
done

for folder in $folders; do
  native_files=$(cd "$work/native/$folder" && ls)
  web_files=$(cd "$work/web/$folder" && ls)
  [ "$native_files" = "$web_files" ] ||
    { echo "web_check: $folder: the files differ:"; diff <(echo "$native_files") <(echo "$web_files") || true; failed=1; }
  for file in $native_files; do
    [ -f "$work/web/$folder/$file" ] || continue
    cmp -s "$work/native/$folder/$file" "$work/web/$folder/$file" ||
      { echo "web_check: $folder/$file differs"; failed=1; }
  done
done
[ "$(cat "$work/web/decode/status.txt")" = 0 ] || { echo "web_check: the example did not decode"; failed=1; }
[ -s "$work/web/decode/HELLO" ] || { echo "web_check: nothing was saved"; failed=1; }
[ $failed -eq 0 ] && echo "the browser build under node writes what the native build writes, and its page decodes"
exit $failed
