#!/bin/sh
# pulse_echo_start.sh DIR RATE LOOP_DB LOOP_MS
# Starts a private PulseAudio for one end of a call whose loudspeaker is heard
# by its microphone: what is played into the sink "vemba_speaker" comes back
# LOOP_MS later, LOOP_DB (e.g. -20) weaker, into the sink "vemba_mic", whose
# monitor is the microphone. Both sinks are null sinks at RATE Hz (mono,
# s16le). Writes DIR/home/.asoundrc so that ALSA's default device plays to the
# speaker and records the microphone, and ALSA's default control device is the
# microphone's volume. Waits until the loop runs. Stop it with pulse_stop.sh.
set -eu
dir=$1
rate=$2
loop_db=$3
loop_ms=$4
mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
"$(dirname "$0")/pulse_stop.sh" "$dir"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run"
socket="$dir/run/native"
export PULSE_SERVER="unix:$socket"
rm -f "$socket"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=vemba_speaker rate=$rate channels=1 format=s16le" \
  -L "module-null-sink sink_name=vemba_mic rate=$rate channels=1 format=s16le" \
  --log-target=file:"$dir/pulseaudio.log" >/dev/null 2>&1 &
echo $! >"$dir/pulseaudio.pid"
cat >"$dir/home/.asoundrc" <<EOT
pcm.vemba_pulse_play { type pulse; server "unix:$socket"; device "vemba_speaker" }
pcm.vemba_pulse_rec { type pulse; server "unix:$socket"; device "vemba_mic.monitor" }
pcm.!default { type asym; playback.pcm "vemba_pulse_play"; capture.pcm "vemba_pulse_rec" }
ctl.!default { type pulse; server "unix:$socket"; sink "vemba_speaker"; source "vemba_mic.monitor" }
EOT
up=0
for _ in $(seq 100); do
  if [ -S "$socket" ] && pactl info >/dev/null 2>&1; then up=1; break; fi
  kill -0 "$(cat "$dir/pulseaudio.pid")" 2>/dev/null || break
  sleep 0.1
done
if [ $up = 0 ]; then
  echo "pulse_echo_start: PulseAudio did not come up; see $dir/pulseaudio.log" >&2
  exit 1
fi
module=$(pactl load-module module-loopback source=vemba_speaker.monitor sink=vemba_mic \
  latency_msec="$loop_ms" source_dont_move=true sink_dont_move=true)
input=$(pactl list sink-inputs | awk -v m="$module" '
  /^Sink Input #/ { id = substr($3, 2) }
  /Owner Module:/ && $3 == m { print id; exit }')
if [ -z "$input" ]; then
  echo "pulse_echo_start: the loop has no sink input" >&2
  exit 1
fi
pactl set-sink-input-volume "$input" "${loop_db}dB"
