#!/usr/bin/env bash
# Builds both programs for the browser with the distribution's emscripten,
# with zlib and libsndfile (scripts/web-deps.sh), and puts the page beside
# them:
#
#   scripts/web-build.sh [FOLDER]     (build/web by default)
#
# FOLDER/page then holds everything the page needs: open FOLDER/page/index.html
# from a web server (any static one: python3 -m http.server), or from the
# file system in a browser that allows it.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build/web}
# The distribution's emscripten runs its tools with the node first on the
# path; they need the distribution's node modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
scripts/web-deps.sh "$folder-deps"
deps=$(realpath "$folder-deps")
emcmake cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DWEXLOR_TESTS=OFF -DWEXLOR_BENCH=OFF \
  -DWEXLOR_WERROR=ON -DWEXLOR_WEB_DEPS="$deps" -DZLIB_ROOT="$deps" -DCMAKE_FIND_ROOT_PATH="$deps" >/dev/null
cmake --build "$folder" -j "$(nproc)"
mkdir -p "$folder/page"
cp web/index.html web/page.js web/run-program.js "$folder/decoder/wexlor.js" "$folder/decoder/wexlor.wasm" \
  "$folder/converter/quenby.js" "$folder/converter/quenby.wasm" "$folder/page/"
echo "the page: $folder/page/index.html"
