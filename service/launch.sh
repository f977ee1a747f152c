# Sourced by the servers' start.sh scripts, which set $here (their folder)
# and $dir (the instance's folder).
#   launch <what> <pid file> <output file> <ready file> <command...>
# Starts the command in a session of its own with its output in <output
# file>, writes its pid to <pid file> and sets $pid, and returns once the
# server has written <ready file> (its port or address). A server that ends
# or is not ready within 10 s is named with its output, the instance is
# stopped and the script exits 1.
launch() {
  local what=$1 pid_file=$2 output=$3 ready=$4
  shift 4
  setsid "$@" </dev/null >"$output" 2>&1 &
  pid=$!
  echo "$pid" > "$pid_file"
  for _ in $(seq 1 100); do
    [ -s "$ready" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$what did not start" >&2
  cat "$output" >&2 || true
  "$here/stop.sh" "$dir"
  exit 1
}
