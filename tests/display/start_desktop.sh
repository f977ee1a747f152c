#!/usr/bin/env bash
# Starts the test desktop: a test display (start.sh) with the icewm window
# manager (focus, iconify, and a system tray in its task bar) and a private
# session D-Bus. Writes DIR/display, DIR/dbus_address and the process ids
# (DIR/pid, DIR/dbus.pid, DIR/wm.pid). With --no-tray the task bar has no
# tray, as on a desktop without one.
#   start_desktop.sh DIR [--no-tray]
set -euo pipefail
dir=$1
tray=1
[ "${2-}" != --no-tray ] || tray=0
here=$(dirname "$0")
"$here/stop_desktop.sh" "$dir"
"$here/start.sh" "$dir"
display=$(cat "$dir/display")

dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
  3>"$dir/dbus_address" 4>"$dir/dbus.pid"
[ -s "$dir/dbus_address" ] || { echo "dbus-daemon gave no address" >&2; exit 1; }

# A private configuration: the task bar with its tray, nothing else started.
mkdir -p "$dir/icewm"
cat >"$dir/icewm/preferences" <<PREFS
ShowTaskBar=1
TaskBarShowTray=1
TaskBarEnableSystemTray=$tray
TaskBarShowClock=0
TaskBarShowMailboxStatus=0
TaskBarShowCPUStatus=0
TaskBarShowNetStatus=0
TaskBarShowApm=0
FocusMode=1
PREFS
: >"$dir/icewm/startup"
DISPLAY=$display ICEWM_PRIVCFG="$dir/icewm" DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$dir/dbus_address") \
  setsid icewm >"$dir/icewm.log" 2>&1 &
echo $! >"$dir/wm.pid"

# The window manager is up once it names its check window on the root.
for _ in $(seq 1 200); do
  if DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    echo "test desktop on $display with icewm (pid $(cat "$dir/wm.pid"))"
    exit 0
  fi
  if ! kill -0 "$(cat "$dir/wm.pid")" 2>/dev/null; then
    echo "icewm exited:" >&2
    cat "$dir/icewm.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "icewm did not come up within 20 s" >&2
cat "$dir/icewm.log" >&2
exit 1
