#!/bin/sh
# pulse_stop.sh DIR: stops the PulseAudio that pulse_start.sh started in DIR.
dir=$1
[ -f "$dir/pulseaudio.pid" ] || exit 0
pid=$(cat "$dir/pulseaudio.pid")
kill "$pid" 2>/dev/null
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -9 "$pid" 2>/dev/null
rm -f "$dir/pulseaudio.pid"
exit 0
