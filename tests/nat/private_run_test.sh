#!/bin/sh
# private_run.sh from a checkout under /tmp: the program named by a path
# there runs, finds its folder (the working directory and an argument under
# /tmp), and sees a /tmp of its own without the files others keep there.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
runner=$here/private_run.sh
# This script's own checkout shows too when it lies under /tmp.
case $here in
  /tmp/?*) own=/tmp/$(echo "${here#/tmp/}" | cut -d/ -f1) ;;
  *) own= ;;
esac
checkout=$(mktemp -d /tmp/private_run_test.XXXXXX)
other=$(mktemp /tmp/private_run_other.XXXXXX)
trap 'rm -rf "$checkout" "$other"' EXIT
mkdir -p "$checkout/build"
cat >"$checkout/build/probe.sh" <<'EOT'
#!/bin/sh
set -eu
[ "$(cat ./data)" = here ] || { echo "the working directory is not the checkout's"; exit 1; }
[ "$(cat "$1")" = here ] || { echo "the argument's file is gone"; exit 1; }
for name in /tmp/* /tmp/.[!.]*; do
  [ -e "$name" ] || continue
  [ "$name" = "$2" ] || [ "$name" = "$3" ] || { echo "a file of the shared /tmp shows: $name"; exit 1; }
done
echo private >"$2/written"
EOT
chmod +x "$checkout/build/probe.sh"
echo here >"$checkout/build/data"
cd "$checkout/build"
"$runner" "$checkout/build/probe.sh" "$checkout/build/data" "$checkout" "$own"
[ "$(cat "$checkout/written")" = private ] || { echo "the checkout was not written through"; exit 1; }
[ -e "$other" ] || { echo "the shared /tmp lost a file"; exit 1; }
echo "private_run from /tmp: ok"
