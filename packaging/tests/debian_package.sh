#!/usr/bin/env bash
# The Debian package: lintian finds no error, its dependencies name Qt and OpenSSL (and not
# libarchive: the program decodes every RAR method itself),
# it carries the program, desktop entry, icon and manual page, and the program unpacked into a
# scratch root (dpkg -x) starts on a display and shows its main window.
# usage: debian_package.sh DEB DEMO_PACKAGE OUTPUT_DIR
set -uo pipefail
DEB=$1 DEMO=$2 OUT=$3
INSTALLER=unused EXPECTED=unused
E2E=$(cd "$(dirname "$0")/../../tests/e2e" && pwd)
for tool in Xvfb xdotool dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./dev.sh test installs it)"
    exit 77
  fi
done
[ -f "$DEB" ] || { echo "FAIL: $DEB was not built"; exit 1; }
. "$E2E/e2e_lib.sh"

if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$DEB" >"$WORK/lintian.log" 2>&1
  cat "$WORK/lintian.log"
  grep -q '^E: ' "$WORK/lintian.log" && fail "lintian reports errors"
else
  echo "lintian is not installed; its check is left out"
fi

depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 'libssl3|libcrypto'; do
  grep -Eq "$lib" <<<"$depends" || fail "the dependencies do not name $lib"
done
grep -q libarchive <<<"$depends" && fail "the dependencies name libarchive, which the program does not use"
contents=$(dpkg-deb -c "$DEB")
for f in ./usr/bin/zindra-installer ./usr/share/applications/zindra-installer.desktop \
  ./usr/share/icons/hicolor/128x128/apps/zindra-installer.png ./usr/share/man/man1/zindra-installer.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done

# The program from a scratch root, started in a package folder as a package author would.
dpkg -x "$DEB" "$WORK/root"
INSTALLER=$WORK/root/usr/bin/zindra-installer
stage deb
if start_app; then
  echo "the packaged program shows its main window"
  screenshot "$MAIN" "$OUT/deb-main-window.png"
  click "$MAIN" 345 282  # exit
  for _ in $(seq 1 400); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$APP_PID" 2>/dev/null && fail "exit did not end the program"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the Debian package checks passed"
