#!/usr/bin/env bash
# Builds zlib and libsndfile for the browser build with the distribution's
# emscripten, static, from the distribution's source packages at the
# versions the native build uses, into a prefix:
#
#   scripts/web-deps.sh PREFIX
#
# emscripten's own ports of these are downloaded from the internet when
# first used, which a build machine here cannot reach. libsndfile is built
# without its external codecs (FLAC, Ogg Vorbis, Opus): the page reads WAV,
# AIFF and the other formats libsndfile reads by itself. Nothing is done
# when PREFIX already holds this set of versions. The sources come as
# scripts/debian-sources.sh fetches them.
set -euo pipefail
prefix=$(realpath -m "$1")
packages=(zlib=1:1.2.13.dfsg-1 libsndfile=1.2.0-1+deb12u1)
. "$(dirname "$0")/debian-sources.sh"
built "$prefix" "${packages[@]}" && exit 0

fresh_sources web-deps "$prefix" "${packages[@]}"

jobs=$(nproc)
# zlib's own configure, as emscripten's port builds it.
(cd zlib-1.2.13.dfsg && emconfigure ./configure --static --prefix="$prefix" && emmake make -j "$jobs" libz.a &&
  emmake make install) >"$work/zlib.log" 2>&1 || { tail -30 "$work/zlib.log" >&2; exit 1; }
emcmake cmake -S libsndfile-1.2.0 -B "$work/build-sndfile" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DBUILD_PROGRAMS=OFF \
  -DBUILD_EXAMPLES=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF \
  -DINSTALL_PKGCONFIG_MODULE=OFF -DBUILD_REGTEST=OFF >"$work/sndfile.log" 2>&1 ||
  { tail -30 "$work/sndfile.log" >&2; exit 1; }
cmake --build "$work/build-sndfile" -j "$jobs" >>"$work/sndfile.log" 2>&1 || { tail -30 "$work/sndfile.log" >&2; exit 1; }
cmake --install "$work/build-sndfile" >>"$work/sndfile.log" 2>&1
mkdir -p "$prefix/licences"
for source in zlib-1.2.13.dfsg libsndfile-1.2.0; do cp "$source/debian/copyright" "$prefix/licences/$source.copyright"; done
rm -rf "$work"
echo "${packages[*]}" >"$prefix/versions"
