#!/usr/bin/env bash
# Starts the local video-mail service (an HTTP server) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: server.pid, server.err, "port" and "url"
# (picked free by the server), requests/ and replies/ (see videomail_server.py)
# The requests and replies of an earlier start are removed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -rf "$dir/requests" "$dir/replies"

. "$here/../launch.sh"
launch "video-mail service" "$dir/server.pid" "$dir/server.err" "$dir/url" \
  "$python" "$here/videomail_server.py" "$dir"
echo "video-mail service at $(cat "$dir/url") (pid $pid, folder $dir)"
