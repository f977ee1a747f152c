# What ./run.sh and tools/run-program.sh say, sourced by both: a line per
# stage, and for a stage that failed the last lines of its log and the way out.
say() { echo "run.sh: $*"; }
failed() {
  tail -n 30 "$2" >&2 || true
  say "$1 failed; the whole log: $2" >&2
  exit 1
}
