#!/usr/bin/env bash
# Installs the build under a fresh prefix and checks what a desktop reads:
# the launcher (desktop-file-validate), the AppStream metainfo (appstreamcli),
# the program, and the icon the launcher names at every hicolor size; and
# what the program itself needs beside it: the call sounds, which the
# installed program, started, finds, and the tips' web view module.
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
for sound in ringtone ringback; do
  wav=$prefix/share/vemba/$sound.wav
  [ -f "$wav" ] || fail "no $sound.wav in share/vemba/"
  [ "$(head -c4 "$wav")" = RIFF ] || fail "$sound.wav is not a WAVE file"
done
[ -n "$(find "$prefix" -path '*/vemba/libvemba_tips_web.so')" ] || fail "no tips module in the library folder's vemba/"

# The installed program, started with servers that do not answer, says where
# it found its sounds.
home=$prefix/home
mkdir -p "$home/run"
chmod 700 "$home/run"
cat >"$home/config.json" <<'JSON'
{"jabber": {"server": "127.0.0.1", "port": 9, "domain": "vemba.test"},
 "conmanager": {"server": "127.0.0.1"}, "reachability": {"server": "127.0.0.1"},
 "stats_collector": {"server": "127.0.0.1"}, "stun": {"server": "127.0.0.1"},
 "log": {"config": "soundeff=info"}}
JSON
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  VEMBA_CONFIG=$home/config.json QT_QPA_PLATFORM=offscreen PULSE_SERVER=unix:/nonexistent/vemba-test \
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/vemba-test \
  "$prefix/bin/vemba" >"$home/out.txt" 2>&1 &
program=$!
found=0
for _ in $(seq 1 300); do
  if grep -q "The call sounds from $prefix/share/vemba" "$home/out.txt"; then found=1; break; fi
  kill -0 $program 2>/dev/null || break
  sleep 0.1
done
kill $program 2>/dev/null || true
wait $program 2>/dev/null || true
[ $found = 1 ] || { tail -n 30 "$home/out.txt" >&2; fail "the installed program did not find its sounds"; }
echo "install test: ok"
