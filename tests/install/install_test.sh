#!/usr/bin/env bash
# Installs the build under a fresh prefix and checks what a desktop reads:
# the launcher (desktop-file-validate), the AppStream metainfo (appstreamcli),
# the program, and the icon the launcher names at every hicolor size.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/vemba_install_XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "install test: $*" >&2; exit 1; }
launcher=$prefix/share/applications/com.mirelta.Vemba.desktop
[ -x "$prefix/bin/vemba" ] || fail "no program in bin/"
[ -f "$launcher" ] || fail "no launcher"
desktop-file-validate "$launcher" || fail "the launcher does not validate"
appstreamcli validate --no-net "$prefix/share/metainfo/com.mirelta.Vemba.metainfo.xml" ||
  fail "the metainfo does not validate"
icon=$(sed -n 's/^Icon=//p' "$launcher")
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no $size px icon"
  # The PNG header's width and height.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "the $size px icon is ${w}x${h}"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
echo "install test: ok"
