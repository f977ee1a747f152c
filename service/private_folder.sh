#!/usr/bin/env bash
# Makes <folder> if it is missing and keeps it to the user running this: the
# folder and everything of this user's in it lose every permission of the
# group and others. A folder of another user, or a link of another user to
# it, is refused with a message: what the local service keeps there (codes,
# tokens, credentials, address books, the client's configuration) and its
# locks would be theirs to read, hold or swap.
#   private_folder.sh <folder>
set -euo pipefail
folder=$1
(umask 077 && mkdir -p -- "$folder")
me=$(id -u)
real=$(cd -P -- "$folder" && pwd)
# The name given (a link is checked itself, not followed), then the folder.
for path in "$folder" "$real"; do
  owner=$(stat -c %u -- "$path")
  if [ "$owner" != "$me" ]; then
    echo "$path belongs to $(id -nu "$owner" 2>/dev/null || echo "user $owner"), not to" \
      "$(id -nu): not used (remove it, or use a folder of your own)" >&2
    exit 1
  fi
done
chmod go= -- "$real"
# Links are left alone: chmod would follow them.
# (A file that a server removes meanwhile is no harm.)
find -P "$real" -mindepth 1 -user "$me" ! -type l -perm /077 -exec chmod go= -- {} + 2>/dev/null || true
