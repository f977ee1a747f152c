#!/usr/bin/env bash
# Makes <folder> if it is missing and keeps it to the user running this: the
# folder and everything of this user's in it lose every permission of the
# group and others. A folder of another user, or a link of another user to
# it, is refused with a message: what the local service keeps there (codes,
# tokens, credentials, address books, the client's configuration) and its
# locks would be theirs to read, hold or swap. So is a folder in one that
# another user may write (they could move it away and put theirs in its
# place), unless that one is sticky and this user's or root's, as /tmp is.
#   private_folder.sh <folder>
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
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
parent=$(dirname -- "$real")
read -r parent_owner parent_mode < <(stat -c '%u %a' -- "$parent")
if (( 8#$parent_mode & 8#022 )) &&
  { (( ! (8#$parent_mode & 8#1000) )) || { [ "$parent_owner" != "$me" ] && [ "$parent_owner" != 0 ]; }; }; then
  echo "$real is in $parent, which other users may write: not used (chmod go-w $parent," \
    "or use a folder of your own)" >&2
  exit 1
fi
if [ "$parent_owner" != "$me" ] && [ "$parent_owner" != 0 ]; then
  echo "$real is in $parent, which belongs to $(id -nu "$parent_owner" 2>/dev/null ||
    echo "user $parent_owner"): not used (use a folder of your own)" >&2
  exit 1
fi
chmod go= -- "$real"
# Links are left alone: chmod would follow them.
# (A file that a server removes meanwhile is no harm.)
find -P "$real" -mindepth 1 -user "$me" ! -type l -perm /077 -exec chmod go= -- {} + 2>/dev/null || true
