#!/usr/bin/env bash
# Fetches Debian's source package of brotli and unpacks it, once, into the cache directory the
# Windows builds read it from (CMake's VELTRUN_BROTLI_SOURCE defaults to the same place): the
# mingw-w64 targets have no packaged Brotli, so its decoder is compiled from this source.
# Adds a deb-src entry for this machine's Debian suite when apt knows no source packages.
# Usage: scripts/brotli-source.sh   (prints the unpacked source directory)
set -euo pipefail

cache="${XDG_CACHE_HOME:-$HOME/.cache}/veltrun/brotli"
source_dir="$cache/source"
if [[ -f $source_dir/c/include/brotli/decode.h ]]; then
  echo "$source_dir"
  exit 0
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
if [[ -z $(apt-cache showsrc brotli 2>/dev/null) ]]; then
  . /etc/os-release
  echo "Adding Debian $VERSION_CODENAME source packages to apt's sources" >&2
  $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME $VERSION_CODENAME-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  $sudo apt-get update -qq >&2
fi

# Download and unpack in a scratch directory, then move the tree into place in one step, so an
# interrupted run leaves nothing that looks complete.
mkdir -p "$cache"
scratch=$(mktemp -d "$cache/download.XXXXXX")
chmod 755 "$scratch"  # apt downloads as its own user where it can
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get source --download-only -qq brotli >&2 \
  && dpkg-source --no-check -x brotli_*.dsc unpacked >&2)
rm -rf "$source_dir"
mv "$scratch/unpacked" "$source_dir"
echo "$source_dir"
