#!/usr/bin/env bash
# The one-file program on a desktop without Qt, libarchive, libcrypto and fonts: in a private
# mount namespace those files are hidden behind empty files and folders, and a complete
# installation of the demo package runs under Xvfb and is checked byte for byte.
# usage: without_system_libs.sh ONE_FILE_PROGRAM PLAIN_PROGRAM DEMO_PACKAGE EXPECTED_TREE OUTPUT_DIR
set -uo pipefail
INSTALLER=$1 PLAIN=$2 DEMO=$3 EXPECTED=$4 OUT=$5
E2E=$(cd "$(dirname "$0")/../../tests/e2e" && pwd)
for tool in Xvfb xdotool unshare mount; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./dev.sh test installs it)"
    exit 77
  fi
done
[ -f "$INSTALLER" ] || { echo "FAIL: $INSTALLER was not built"; exit 1; }

if [ -z "${ZINDRA_MASKED:-}" ]; then
  if ! unshare -m --propagation private sh -c 'mount -t tmpfs none /mnt' 2>/dev/null; then
    echo "SKIP: this machine does not allow a private mount namespace (unshare -m) to hide the libraries"
    exit 77
  fi
  ZINDRA_MASKED=1 exec unshare -m --propagation private "$0" "$@"
fi

# In our own mount namespace from here on. The display starts before the fonts are hidden: the
# X server needs its own.
. "$E2E/e2e_lib.sh"

# A desktop background, so the screenshot shows the window's rounded corners against it.
if [ -x /usr/bin/convert ] && command -v display >/dev/null; then
  /usr/bin/convert -size 1024x768 gradient:'#7fa7d6'-'#e9eef5' "$WORK/desktop.png" 2>/dev/null &&
    timeout 10 display -window root "$WORK/desktop.png" 2>/dev/null
fi

LIBDIR=/usr/lib/x86_64-linux-gnu
: >"$WORK/empty"
mkdir -p "$WORK/emptydir"
hidden=0
for f in "$LIBDIR"/libQt6*.so* "$LIBDIR"/libarchive.so* "$LIBDIR"/libcrypto.so* "$LIBDIR"/libssl.so*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  mount --bind "$WORK/empty" "$f" && hidden=$((hidden + 1))
done
for d in "$LIBDIR/qt6" /usr/share/qt6 /usr/share/fonts /usr/local/share/fonts /var/cache/fontconfig \
  "${HOME:-/root}/.fonts" "${HOME:-/root}/.local/share/fonts" "${HOME:-/root}/.cache/fontconfig"; do
  [ -d "$d" ] && mount -t tmpfs -o ro,size=1k none "$d"
done
echo "hid $hidden library files and the font and plugin folders"

# The masking holds: the plain build cannot start here.
if QT_QPA_PLATFORM=offscreen "$PLAIN" </dev/null >"$WORK/plain.log" 2>&1; then
  fail "the plain build still starts, so the libraries are not hidden"
else
  echo "the plain build cannot start: $(head -c 200 "$WORK/plain.log")"
fi

# The one-file program unpacks into a cache of this test.
export XDG_CACHE_HOME=$WORK/cache
complete_run_checks() {
  # Its Qt and libcrypto come from the unpacked copy, and libarchive is not loaded at all.
  local maps
  maps=$(cat "/proc/$APP_PID/maps" 2>/dev/null)
  grep -q "$XDG_CACHE_HOME/zindra-installer/.*/lib/libQt6Core.so" <<<"$maps" ||
    fail "Qt was not loaded from the unpacked copy"
  grep -q "$XDG_CACHE_HOME/zindra-installer/.*/lib/libcrypto.so" <<<"$maps" ||
    fail "libcrypto was not loaded from the unpacked copy"
  grep -q "libarchive.so" <<<"$maps" && fail "libarchive was loaded"
  # The main window on the desktop, with a margin round it.
  if command -v xwd >/dev/null && [ -x /usr/bin/convert ]; then
    local X Y
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$MAIN" | grep -E '^(X|Y)=')"
    xwd -silent -root | /usr/bin/convert xwd:- -crop "440x360+$((X - 20))+$((Y - 20))" +repage \
      "$OUT/onefile-main-window.png" 2>/dev/null && echo "screenshot: $OUT/onefile-main-window.png"
  fi
}
AFTER_START=complete_run_checks
complete_run
AFTER_START=""

# One unpacked copy, named by the content hash, and nothing half unpacked beside it.
cache=$XDG_CACHE_HOME/zindra-installer
copies=$(find "$cache" -mindepth 1 -maxdepth 1 | wc -l)
[ "$copies" -eq 1 ] || { fail "the cache holds $copies entries"; ls -la "$cache"; }
copy=$(find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | head -1)
grep -q "^key=$(basename "$copy")\$" "$INSTALLER" || fail "the cache folder is not named by the program's key"
# A later start uses the copy as it is; a damaged copy is unpacked afresh.
: >"$copy/marker"
echo "== a later start, then a start after the copy was damaged"
if start_app; then
  [ -f "$copy/marker" ] || fail "a later start unpacked again"
  click "$MAIN" 345 282  # exit
  for _ in $(seq 1 400); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
fi
rm -f "$copy/bin/zindra-installer"
if start_app; then
  [ -x "$copy/bin/zindra-installer" ] || fail "the damaged copy was not unpacked afresh"
  click "$MAIN" 345 282  # exit
  for _ in $(seq 1 400); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
fi
kill "$APP_PID" 2>/dev/null
APP_PID=""

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the one-file program installed the demo package without the system's Qt, libarchive, libcrypto and fonts"
