# What ./run.sh, tools/run-program.sh and tools/two-clients.sh say, sourced
# by each ($run_name names the script, run.sh unless set): a line per stage,
# and for a stage that failed the last lines of its log and the way out.
say() { echo "${run_name:-run.sh}: $*"; }
failed() {
  tail -n 30 "$2" >&2 || true
  say "$1 failed; the whole log: $2" >&2
  exit 1
}
