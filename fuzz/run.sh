#!/usr/bin/env bash
# Coverage-guided fuzzing: fuzz/run.sh SECONDS [TARGET...]
# Configures and builds build-fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer), then runs each target (all by default) for
# SECONDS on a copy of its seed corpus. Fails on any crash, hang, leak,
# sanitizer report or broken property; the input that caused it is left in
# build-fuzz/fuzz/findings/<target>/ (save it under fuzz/reproducers/<target>/
# once the fault is mended, so every build replays it).
# FUZZ_JOBS (default 1) targets run at once, each under nice. The targets of
# the largest formats (long_targets) run first and three times as long, or
# FUZZ_LONG_SECONDS.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
all_targets=(xml xmpp_engine jid record http unzip phone store h264 cabac_writer turn ice qos
             video_receive audio stun channel framing smtp codesign jingle video_mail stores push
             service config settings urls presence version_document ice_record nat_type qc_receive
             symm_nat smtp_dialogue local_peer user_info ilbc caller_check peer_name tuning
             peer_control)
# Their faults took the longest to find.
long_targets=(h264 xml xmpp_engine jingle service)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=("${long_targets[@]}")
  for t in "${all_targets[@]}"; do
    [[ " ${long_targets[*]} " == *" $t "* ]] || targets+=("$t")
  done
fi
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "fuzz/run.sh: unknown target $t" >&2; exit 2; }
done

build=build-fuzz
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
# Only the fuzz targets and the libraries they link (with the test stand-ins
# of the subsystems the session libraries call, and the single-instance peer
# with the folders its own declares need: the widget kit's tests want the
# test display).
only="client_base;stack;platform;include;client_core;video_codec;tests/standins;fuzz"
only+=";client_app/desktop/ui/kit;client_app/desktop/ui/single_app;tests/display"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEMBA_FUZZ=ON -DVEMBA_ONLY="$only" >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
out="$build/fuzz"
run_one() {
  local t=$1 time=$seconds
  [[ " ${long_targets[*]} " == *" $t "* ]] && time=${FUZZ_LONG_SECONDS:-$((seconds * 3))}
  local work="$out/work/$t" findings="$out/findings/$t"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp -r "fuzz/corpus/$t/." "$work/"
  # The seeds are read from the copy too; new inputs go to the copy only.
  if nice -n 10 "$out/fuzz_$t" "$work" -max_total_time="$time" -rss_limit_mb=2048 \
      -timeout=10 -max_len=16384 -print_final_stats=1 -artifact_prefix="$findings/" \
      >"$out/$t.log" 2>&1; then
    echo "fuzz $t: ok, $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" |
      grep -o '[0-9]*$') runs, $(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$out/$t.log" | tail -1)"
    return 0
  fi
  echo "fuzz $t: FAILED (log: $out/$t.log, input: $(ls "$findings" | head -1))" >&2
  grep -E 'ERROR|SUMMARY|property broken|==[0-9]+==' "$out/$t.log" | head -5 >&2
  return 1
}

jobs=${FUZZ_JOBS:-1}
status=0
running=0
# A new target starts as soon as any one ends.
for t in "${targets[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
