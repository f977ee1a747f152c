#!/usr/bin/env bash
# service/stop.sh given its folder as a relative path stops the helpers that
# service/start.sh started there (each told apart by the absolute folder in
# its command line): here the statistics listener.
#   stop_relative_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/service"
"$source_dir/service/stats/start.sh" "$work/service/stats" >/dev/null
pid=$(cat "$work/service/stats/listener.pid")
kill -0 "$pid"
cd "$work"
"$source_dir/service/stop.sh" service
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { echo ok; exit 0; }
  sleep 0.1
done
kill "$pid"
echo "the statistics listener (pid $pid) still ran after service/stop.sh with a relative folder" >&2
exit 1
