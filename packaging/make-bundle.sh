#!/usr/bin/env bash
# Makes the one-file program: the built program with every library it loads except glibc's
# (Qt, its xcb platform plugin, libcrypto, libstdc++, ...), each pointed at its
# neighbours with patchelf, packed as tar.xz behind the launcher.
# usage: make-bundle.sh PROGRAM LAUNCHER OUTPUT WORK_DIR
set -euo pipefail
PROGRAM=$1 LAUNCHER=$2 OUTPUT=$3 WORK=$4

# glibc's own libraries come from the machine the program runs on.
is_system() {
  case "$1" in
  ld-linux*.so* | libc.so* | libm.so* | libmvec.so* | libpthread.so* | libdl.so* | librt.so* | libresolv.so* | \
    libutil.so* | libanl.so* | libnsl.so* | libBrokenLocale.so* | libthread_db.so* | libc_malloc_debug.so*)
    return 0 ;;
  esac
  return 1
}

QT_PLUGINS=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ROOT=$WORK/root
rm -rf "$ROOT"
mkdir -p "$ROOT/bin" "$ROOT/lib" "$ROOT/plugins"

strip --strip-unneeded -o "$ROOT/bin/zindra-installer" "$PROGRAM"
# The xcb platform and the compose-key input. The windows are drawn in software, so no GL
# integration comes along: it would load the machine's GL driver next to our libstdc++.
for p in platforms/libqxcb.so platforminputcontexts/libcomposeplatforminputcontextplugin.so; do
  [ -f "$QT_PLUGINS/$p" ] || continue
  mkdir -p "$ROOT/plugins/$(dirname "$p")"
  cp "$QT_PLUGINS/$p" "$ROOT/plugins/$p"
done
# Qt reads qt.conf beside the program; paths are relative to the folder holding it. An
# environment variable would be inherited by the programs the installer opens.
printf '[Paths]\nPrefix=..\nPlugins=plugins\n' >"$ROOT/bin/qt.conf"

# Every library the program and the plugins load, by the names they ask for.
objects=("$ROOT/bin/zindra-installer")
while IFS= read -r -d '' f; do objects+=("$f"); done < <(find "$ROOT/plugins" -name '*.so' -print0)
ldd "${objects[@]}" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' | sort -u |
  while read -r name path; do
    is_system "$name" && continue
    [ -e "$ROOT/lib/$name" ] || cp -L "$path" "$ROOT/lib/$name"
  done
if ldd "${objects[@]}" | grep -q 'not found'; then
  echo "make-bundle.sh: unresolved libraries:" >&2
  ldd "${objects[@]}" | grep 'not found' >&2
  exit 1
fi

# Each object looks beside itself first (DT_RPATH, which also covers what it loads in turn).
chmod u+w "$ROOT"/lib/*
patchelf --force-rpath --set-rpath '$ORIGIN/../lib' "$ROOT/bin/zindra-installer"
for f in "$ROOT"/lib/*; do patchelf --force-rpath --set-rpath '$ORIGIN' "$f"; done
for f in "${objects[@]:1}"; do patchelf --force-rpath --set-rpath '$ORIGIN/../../lib' "$f"; done

# Same content, same archive: fixed order, owner and times, so the hash names the content.
tar -C "$ROOT" --sort=name --owner=0 --group=0 --numeric-owner --mtime='@0' -cf - . |
  xz -6 -T0 -c >"$WORK/payload.tar.xz"
key=$(sha256sum "$WORK/payload.tar.xz" | cut -c1-16)
lines=$(($(wc -l <"$LAUNCHER") + 1))
mkdir -p "$(dirname "$OUTPUT")"
sed -e "s/@KEY@/$key/" -e "s/@LINES@/$lines/" "$LAUNCHER" >"$OUTPUT.tmp"
cat "$WORK/payload.tar.xz" >>"$OUTPUT.tmp"
chmod 755 "$OUTPUT.tmp"
mv -f "$OUTPUT.tmp" "$OUTPUT"
echo "$OUTPUT: $(stat -c %s "$OUTPUT") bytes, $(ls "$ROOT/lib" | wc -l) libraries, key $key"
