#!/usr/bin/env bash
# Starts the local update server (an HTTP server) as the current user.
#   start.sh <dir>
# <dir> holds everything of this instance: server.pid, server.err, requests.log, "port" and "url"
# (picked free by the server), files/ and modes/ (see update_server.py)
# The files, modes and requests of an earlier start are removed; files/ starts
# with the service's own tips document and version document (windows/).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Everything of the instance is this user's alone.
umask 077
"$here/../private_folder.sh" "$1"
dir=$(cd "$1" && pwd)
python=/usr/bin/python3

# An instance left over in this folder is stopped first.
"$here/stop.sh" "$dir"
rm -rf "$dir/files" "$dir/modes" "$dir/requests.log"

# What the service serves by itself: the tips document and a version document
# naming the client built from this tree, so that its update check finds it
# up to date. Tests serve their own files in folders of their own.
version_source=$here/../../client_core/session/account/config/version.cpp
version=$(sed -n 's/^constexpr const char\* k\(Major\|Minor\|Build\) = "\([0-9]*\)";$/\2/p' \
  "$version_source" | paste -sd.)
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "cannot read the client's version from $version_source" >&2
  exit 1
fi
mkdir -p "$dir/files/windows"
cp "$here/site/windows/en_US.html" "$dir/files/windows/en_US.html"
printf '<update><version>%s</version></update>\n' "$version" > "$dir/files/windows/version.xml"

. "$here/../launch.sh"
launch "update server" "$dir/server.pid" "$dir/server.err" "$dir/url" \
  "$python" "$here/update_server.py" "$dir"
echo "update server at $(cat "$dir/url") (pid $pid, folder $dir)"
