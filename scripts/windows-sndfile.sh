#!/usr/bin/env bash
# Builds libsndfile for the Windows cross build, static, with the codecs it
# reads FLAC through (libFLAC, and libogg, libvorbis and libopus, which
# libsndfile takes together), from the distribution's source packages at
# the versions the native build uses, into a prefix:
#
#   scripts/windows-sndfile.sh PREFIX
#
# Nothing is done when PREFIX already holds this set of versions. The source
# packages come from the distribution's registry; the script adds its
# source entries to apt when they are missing (as root) and unpacks the
# packages with their Debian patches (dpkg-source, from dpkg-dev).
set -euo pipefail
prefix=$(realpath -m "$1")
# name=version, in build order; libsndfile's is the one the native build
# links (libsndfile1-dev).
packages=(libogg=1.3.5-3 libvorbis=1.3.7-1 opus=1.3.1-3 flac=1.4.2+ds-2 libsndfile=1.2.0-1+deb12u1)
. "$(dirname "$0")/debian-sources.sh"
built "$prefix" "${packages[@]}" && exit 0

fresh_sources windows-sndfile "$prefix" "${packages[@]}"

jobs=$(nproc)
toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
build() {  # source folder, cmake options...
  local source=$1
  shift
  cmake -S "$source" -B "$work/build-$source" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$work/$source.log" 2>&1 ||
    { tail -30 "$work/$source.log" >&2; exit 1; }
  cmake --build "$work/build-$source" -j "$jobs" >>"$work/$source.log" 2>&1 ||
    { tail -30 "$work/$source.log" >&2; exit 1; }
  cmake --install "$work/build-$source" >>"$work/$source.log" 2>&1
}
# opus 1.3.1's release lacks a file its CMake build includes: its own
# configure builds it.
configured() {  # source folder, configure options...
  local source=$1
  shift
  (cd "$source" && ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" \
    --enable-static --disable-shared "$@" && make -j "$jobs" && make install) >"$work/$source.log" 2>&1 ||
    { tail -30 "$work/$source.log" >&2; exit 1; }
}
build libogg-1.3.5 -DINSTALL_DOCS=OFF
build libvorbis-1.3.7
configured opus-1.3.1 --disable-extra-programs --disable-doc --disable-stack-protector
build flac-1.4.2+ds -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DBUILD_CXXLIBS=OFF \
  -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF
# libFLAC's headers import from a DLL unless told it is linked in.
build libsndfile-1.2.0 -DCMAKE_C_FLAGS=-DFLAC__NO_DLL -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF \
  -DENABLE_EXTERNAL_LIBS=ON -DINSTALL_PKGCONFIG_MODULE=OFF -DBUILD_REGTEST=OFF
# The licences, for the README's account of what the .exe files hold.
mkdir -p "$prefix/licences"
for source in libogg-1.3.5 libvorbis-1.3.7 opus-1.3.1 flac-1.4.2+ds libsndfile-1.2.0; do
  cp "$source/debian/copyright" "$prefix/licences/$source.copyright"
done
rm -rf "$work"
echo "${packages[*]}" >"$prefix/versions"
