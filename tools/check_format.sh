#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it
# (rules in .clang-format). One version is pinned: others lay code out differently.
#   tools/check_format.sh        check, name each file that differs
#   tools/check_format.sh --fix  rewrite those files in place
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1-}" = --fix ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 50 "$format" -i
  exit 0
fi
differing=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 50 "$format" --dry-run 2>&1 |
            sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning:.*/\1/p' | sort -u)
if [ -n "$differing" ]; then
  echo "check_format: these files differ from $format (tools/check_format.sh --fix):" >&2
  echo "$differing" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
