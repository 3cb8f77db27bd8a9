# Sourced by the scripts that build libraries from the distribution's
# source packages (windows-sndfile.sh, web-deps.sh).

# Whether the prefix already holds this set of packages, built.
#   built PREFIX name=version ...
built() {
  local prefix=$1
  shift
  [ -f "$prefix/versions" ] && [ "$(cat "$prefix/versions")" = "$*" ]
}

# Downloads the source packages into the current folder and unpacks them
# with their Debian patches (dpkg-source, from dpkg-dev). The source entries
# of the distribution's own suites are added beside its binary ones when
# apt has none (as root).
#   unpack_sources SCRIPT-NAME name=version ...
unpack_sources() {
  local script=$1
  shift
  fetch() { apt-get source --download-only "$@" >/dev/null 2>&1; }
  if ! fetch "$1"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "$script: apt has no source entries; as root this script adds them" >&2
      exit 1
    fi
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/wexlor-debian-src.sources
    apt-get update -qq
    fetch "$1"
  fi
  local package
  for package in "${@:2}"; do fetch "$package"; done
  for dsc in *.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
}

# An empty prefix, and a fresh work folder beside it (PREFIX.work, in
# `work`) whose src/ becomes the current folder, with the source packages
# unpacked there.
#   fresh_sources SCRIPT-NAME PREFIX name=version ...
fresh_sources() {
  local script=$1 prefix=$2
  shift 2
  work="$prefix.work"
  rm -rf "$work" "$prefix"
  mkdir -p "$work/src" "$prefix"
  cd "$work/src"
  unpack_sources "$script" "$@"
}
