#!/bin/sh
# pulse_start.sh DIR RATE [--stop-at-eof]
# Starts a private PulseAudio whose only sink is a null sink at RATE Hz (mono,
# s16le) and writes DIR/home/.asoundrc so that ALSA's default device plays to
# that sink and records from its monitor, and ALSA's default control device
# is that monitor's (and the sink's) volume. Waits until the server answers.
# With --stop-at-eof the server also ends once the script's standard input
# reaches its end: when whoever holds the pipe's other end closes it, or ends
# in any way (killed too), no server is left behind.
set -eu
dir=$1
rate=$2
stop_at_eof=${3:-}
mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
"$(dirname "$0")/pulse_stop.sh" "$dir"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run"
socket="$dir/run/native"
rm -f "$socket"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=vemba_null rate=$rate channels=1 format=s16le" \
  --log-target=file:"$dir/pulseaudio.log" >/dev/null 2>&1 &
pid=$!
echo "$pid" >"$dir/pulseaudio.pid"
if [ "$stop_at_eof" = --stop-at-eof ]; then
  # A background list's standard input is /dev/null: the pipe goes in as fd 3.
  # The pid is checked for being the server still, never a later process.
  exec 3<&0
  (
    cat <&3 >/dev/null 2>&1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pulseaudio ] && kill "$pid"
  ) </dev/null >/dev/null 2>&1 &
  exec 3<&-
fi
cat >"$dir/home/.asoundrc" <<EOT
pcm.vemba_pulse_play { type pulse; server "unix:$socket"; device "vemba_null" }
pcm.vemba_pulse_rec { type pulse; server "unix:$socket"; device "vemba_null.monitor" }
pcm.!default { type asym; playback.pcm "vemba_pulse_play"; capture.pcm "vemba_pulse_rec" }
ctl.!default { type pulse; server "unix:$socket"; sink "vemba_null"; source "vemba_null.monitor" }
EOT
for _ in $(seq 100); do
  [ -S "$socket" ] && exit 0
  kill -0 "$(cat "$dir/pulseaudio.pid")" 2>/dev/null || break
  sleep 0.1
done
echo "pulse_start: PulseAudio did not come up; see $dir/pulseaudio.log" >&2
exit 1
