#!/bin/sh
# Zindra Installer as one file: this launcher, then a tar.xz of the program with every library it
# needs. The archive is unpacked once into the user's cache, in a folder named by its content
# hash, and later starts go straight there. The program is told which file the user started, so
# it finds its package beside it.
key=@KEY@
lines=@LINES@
self=$(readlink -f -- "$0") || self=$0
base=${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/zindra-installer
dir=$base/$key
if [ ! -x "$dir/bin/zindra-installer" ]; then
  # Unpacked beside its final place and renamed when complete: an interrupted unpack or a second
  # copy starting at the same time never sees half a folder.
  if ! mkdir -p -- "$base" 2>/dev/null || ! tmp=$(mktemp -d -- "$base/.unpack-XXXXXX" 2>/dev/null); then
    base=${TMPDIR:-/tmp}/zindra-installer-$(id -u)
    dir=$base/$key
    mkdir -p -m 700 -- "$base" && tmp=$(mktemp -d -- "$base/.unpack-XXXXXX") || exit 1
  fi
  if ! tail -n +"$lines" -- "$self" | xz -dc | tar -x -C "$tmp"; then
    echo "zindra-installer: cannot unpack the program into $tmp" >&2
    rm -rf -- "$tmp"
    exit 1
  fi
  [ -x "$dir/bin/zindra-installer" ] || rm -rf -- "$dir"
  mv -T -- "$tmp" "$dir" 2>/dev/null || rm -rf -- "$tmp"
fi
ZINDRA_PROGRAM_FILE=$self
export ZINDRA_PROGRAM_FILE
exec "$dir/bin/zindra-installer" "$@"
# The archive follows this line.
