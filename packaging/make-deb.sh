#!/usr/bin/env bash
# Makes the Debian package of the plain program with Debian's own tools: the program in
# /usr/bin, a desktop entry, the icon and the manual page; its dependencies computed from the
# binary by dpkg-shlibdeps.
# usage: make-deb.sh PROGRAM ICON DEBIAN_DIR VERSION OUTPUT WORK_DIR
set -euo pipefail
PROGRAM=$1 ICON=$2 DEB=$3 VERSION=$4 OUTPUT=$5 WORK=$6
ROOT=$WORK/root
rm -rf "$WORK"
mkdir -p "$ROOT/DEBIAN" "$ROOT/usr/bin" "$ROOT/usr/share/applications" "$ROOT/usr/share/man/man1" \
  "$ROOT/usr/share/doc/zindra-installer" "$ROOT/usr/share/icons/hicolor/128x128/apps"

install -m 755 "$PROGRAM" "$ROOT/usr/bin/zindra-installer"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$ROOT/usr/bin/zindra-installer"
install -m 644 "$DEB/zindra-installer.desktop" "$ROOT/usr/share/applications/"
install -m 644 "$ICON" "$ROOT/usr/share/icons/hicolor/128x128/apps/zindra-installer.png"
gzip -9n -c "$DEB/zindra-installer.1" >"$ROOT/usr/share/man/man1/zindra-installer.1.gz"
gzip -9n -c "$DEB/changelog" >"$ROOT/usr/share/doc/zindra-installer/changelog.gz"
install -m 644 "$DEB/copyright" "$ROOT/usr/share/doc/zindra-installer/"
chmod 644 "$ROOT"/usr/share/man/man1/*.gz "$ROOT"/usr/share/doc/zindra-installer/*

# dpkg-shlibdeps reads a source package's control file; a minimal one in a scratch folder.
mkdir -p "$WORK/src/debian"
printf 'Source: zindra-installer\n\nPackage: zindra-installer\nArchitecture: any\n' >"$WORK/src/debian/control"
depends=$(cd "$WORK/src" && dpkg-shlibdeps -O "$ROOT/usr/bin/zindra-installer" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb.sh: no dependencies found" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$ROOT" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" "$DEB/control.in" >"$ROOT/DEBIAN/control"
(cd "$ROOT" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$ROOT/DEBIAN/md5sums"
chmod 644 "$ROOT/DEBIAN/control" "$ROOT/DEBIAN/md5sums"
mkdir -p "$(dirname "$OUTPUT")"
dpkg-deb --root-owner-group -Zxz --build "$ROOT" "$OUTPUT"
