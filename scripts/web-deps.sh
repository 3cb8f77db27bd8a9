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
# when PREFIX already holds this set of versions. The source entries are
# added to apt when missing, as scripts/windows-sndfile.sh does.
set -euo pipefail
prefix=$(realpath -m "$1")
packages=(zlib=1:1.2.13.dfsg-1 libsndfile=1.2.0-1+deb12u1)
stamp="$prefix/versions"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
  exit 0
fi

work="$prefix.work"
rm -rf "$work" "$prefix"
mkdir -p "$work/src" "$prefix"
cd "$work/src"

fetch() {
  apt-get source --download-only "$@" >/dev/null 2>&1
}
if ! fetch "${packages[0]}"; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "web-deps: apt has no source entries; as root this script adds them" >&2
    exit 1
  fi
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >/etc/apt/sources.list.d/wexlor-debian-src.sources
  apt-get update -qq
  fetch "${packages[0]}"
fi
for package in "${packages[@]:1}"; do fetch "$package"; done
for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done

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
echo "${packages[*]}" >"$stamp"
