#!/usr/bin/env bash
# Starts the test display: an Xvfb server (1280x1024, 24-bit) on the first free
# display number. Writes the display name (":N") to DIR/display and the
# server's process id to DIR/pid, and makes DIR/runtime for XDG_RUNTIME_DIR.
#   start.sh DIR
set -euo pipefail
dir=$1
mkdir -p "$dir"
"$(dirname "$0")/stop.sh" "$dir"
# A private runtime folder for the programs on this display.
mkdir -p "$dir/runtime"
chmod 700 "$dir/runtime"
rm -f "$dir/display" "$dir/pid" "$dir/display.tmp"

# -displayfd: the server picks a free number and writes it to fd 3 once it
# accepts connections.
exec 3>"$dir/display.tmp"
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
echo $! >"$dir/pid"
exec 3>&-

for _ in $(seq 1 200); do
  if grep -q '^[0-9]\+$' "$dir/display.tmp" 2>/dev/null; then
    echo ":$(head -n1 "$dir/display.tmp")" >"$dir/display"
    rm -f "$dir/display.tmp"
    echo "test display $(cat "$dir/display") (pid $(cat "$dir/pid"))"
    exit 0
  fi
  if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
    echo "Xvfb exited:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Xvfb did not report a display within 20 s" >&2
cat "$dir/xvfb.log" >&2
exit 1
