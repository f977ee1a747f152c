#!/bin/sh
# pulse_echo_start.sh DIR RATE LOOP_DB LOOP_MS
# pulse_start.sh's PulseAudio for one end of a call whose loudspeaker is heard
# by its microphone: what is played into the sink (the speaker) comes back
# LOOP_MS later (a lag that holds: the loopback's rate adjustment is off, as
# a laptop's speaker and microphone run on one clock), LOOP_DB (e.g. -20)
# weaker, into a second null sink
# "vemba_mic", whose monitor becomes ALSA's default capture device and the
# default control device's source (the microphone's volume). Waits until the
# loop runs. Stop it with pulse_stop.sh.
set -eu
dir=$1
rate=$2
loop_db=$3
loop_ms=$4
"$(dirname "$0")/pulse_start.sh" "$dir" "$rate"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run"
export PULSE_SERVER="unix:$dir/run/native"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl load-module module-null-sink sink_name=vemba_mic rate="$rate" channels=1 format=s16le >/dev/null
module=$(pactl load-module module-loopback source=vemba_null.monitor sink=vemba_mic \
  latency_msec="$loop_ms" adjust_time=0 source_dont_move=true sink_dont_move=true)
input=$(pactl list sink-inputs | awk -v m="$module" '
  /^Sink Input #/ { id = substr($3, 2) }
  /Owner Module:/ && $3 == m { print id; exit }')
if [ -z "$input" ]; then
  echo "pulse_echo_start: the loop has no sink input; see $dir/pulseaudio.log" >&2
  exit 1
fi
pactl set-sink-input-volume "$input" "${loop_db}dB"
sed -i 's/vemba_null\.monitor/vemba_mic.monitor/g' "$dir/home/.asoundrc"
