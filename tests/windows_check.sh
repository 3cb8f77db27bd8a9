#!/usr/bin/env bash
# Runs the Windows build of both programs under wine on the bundled example
# (and on the native build's UEF and CSW images of it, and on WAV and FLAC
# files sox makes of it) and compares what they
# write with the native build: saved files, the UEF and CSW images and
# converted bytes byte for byte, the listing, the .inf files and
# __CATALOG__ once CRLF line ends (right on Windows) are turned into LF.
set -eu
windows=$1 native=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX="$windows/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"

# The first run makes wine's prefix and talks about it on standard error.
wine "$windows/decoder/wexlor.exe" --version >/dev/null 2>&1 || true

run_both() {  # folder-name, program, arguments...
  local name=$1 program=$2
  shift 2
  mkdir -p "$work/native/$name" "$work/windows/$name"
  (cd "$work/native/$name" && "$native/$program" "$@" >stdout.txt 2>stderr.txt) || true
  (cd "$work/windows/$name" && wine "$windows/$program.exe" "$@" >stdout.txt 2>stderr.txt) || true
}

run_both decode decoder/wexlor -s -c -i -u -a -w "$examples/tape.raw"
cp "$work/native/decode/HELLO" "$work/hello.bbc"
# Tape images as input: the native build's UEF image, compressed with gzip,
# and its CSW image, decoded by both builds (zlib inflates them).
gzip -n -c "$work/native/decode/tape.uef" >"$work/tape-gz.uef"
cp "$work/native/decode/tape.csw" "$work/tape.csw"
run_both uef decoder/wexlor -s -c -u -a -w "$work/tape-gz.uef"
run_both csw decoder/wexlor -s -c -u "$work/tape.csw"
# Sound files, as sox writes them from the example: 16 and 24-bit PCM,
# 32-bit float (WAVE_FORMAT_EXTENSIBLE), FLAC, and a stereo file whose
# channels are takes (-m).
sox -t u8 -r 22050 -c 1 "$examples/tape.raw" -b 16 "$work/tape16.wav"
sox -t u8 -r 22050 -c 1 "$examples/tape.raw" -b 24 "$work/tape24.wav"
sox -t u8 -r 22050 -c 1 "$examples/tape.raw" -e floating-point -b 32 "$work/tapefloat.wav"
sox -t u8 -r 22050 -c 1 "$examples/tape.raw" "$work/tape.flac"
sox -M "$work/tape16.wav" "$work/tape16.wav" "$work/stereo.wav"
sound_folders=""
for sound in tape16.wav tape24.wav tapefloat.wav tape.flac; do
  run_both "sound-$sound" decoder/wexlor -s -c -u -w "$work/$sound"
  sound_folders="$sound_folders sound-$sound"
done
run_both stereo decoder/wexlor -s -c -u -m "$work/stereo.wav" -m-
run_both convert converter/quenby -from "$work/hello.bbc" HELLO.pc
run_both text converter/quenby -list -listo 1 "$work/hello.bbc" HELLO.txt
printf '10 PRINT "HI"\r\n20 END\r\n' >"$work/typed.txt"
run_both typed converter/quenby -tokenise "$work/typed.txt" TYPED
run_both listed converter/quenby -list "$work/hello.bbc"
run_both version decoder/wexlor --version

failed=0
for folder in decode uef csw $sound_folders stereo convert text typed listed version; do
  for file in $(cd "$work/native/$folder" && ls); do
    case $file in
      stdout.txt | stderr.txt | __CATALOG__ | *.txt | *.inf)
        # Text: the host's line ends.
        tr -d '\r' <"$work/windows/$folder/$file" >"$work/windows.txt"
        cmp -s "$work/native/$folder/$file" "$work/windows.txt" ||
          { echo "windows_check: $folder/$file differs:"; diff "$work/native/$folder/$file" "$work/windows.txt" || true; failed=1; } ;;
      *)
        cmp "$work/native/$folder/$file" "$work/windows/$folder/$file" || failed=1 ;;
    esac
  done
done
for text in decode/stdout.txt text/HELLO.txt listed/stdout.txt; do
  grep -q $'\r' "$work/windows/$text" || { echo "windows_check: $text has no CRLF"; failed=1; }
done
[ "$(ls "$work/windows/decode" | wc -l)" -eq "$(ls "$work/native/decode" | wc -l)" ] ||
  { echo "windows_check: the Windows run wrote other files"; ls "$work/windows/decode"; failed=1; }
[ $failed -eq 0 ] && echo "the Windows build under wine writes what the native build writes"
exit $failed
