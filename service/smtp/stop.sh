#!/usr/bin/env bash
# Stops the SMTP sink started by start.sh in <dir>, if it runs.
#   stop.sh <dir>
set -euo pipefail
dir=$1
"$(dirname "$0")/../stop_owned.sh" "$dir/sink.pid" "smtp_sink.py $dir "
rm -f "$dir/port" "$dir/log_mail.json" "$dir/sink.json"
