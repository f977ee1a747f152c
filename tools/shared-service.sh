# The local service that every run on one build shares: ./run.sh (through
# tools/run-program.sh) and tools/two-clients.sh. Sourced after
# tools/run-messages.sh, with $logs set.
#   join_local_service <build>
# starts the service in <build>/service unless another run uses it, sets
# $service (the folder) and $service_was_running (1 when it was), and sets the
# EXIT trap that leaves it: the last run to leave stops it. Ctrl-C, a closed
# terminal or a TERM end a run in the same way.
#
# Each run holds "users" shared while it runs; starting or stopping the
# service is decided holding run.lock alone. What a run starts gets neither
# lock's descriptor (8 and 9): a daemon holding run.lock would keep it locked
# after the run ends, and every later start and stop would wait for it. The
# folder and its locks are the user's alone, so no one else can hold them.

# How long a run waits for another run's start or stop of the service
# (service/start.sh gives each server ten seconds).
service_lock_wait=${VEMBA_SERVICE_LOCK_WAIT:-120}
# How long a ./run.sh waits for another's build (a first build on two cores
# takes the better part of an hour).
build_lock_wait=${VEMBA_BUILD_LOCK_WAIT:-3600}

# The processes holding a lock on <file>: "pid (user) command", one a line.
# (The pid in /proc/locks is the one that took the lock, often a flock
# command long gone; fdinfo names each descriptor's locks.)
lock_holders() {
  local file link pid
  file=$(realpath -- "$1") || return 0
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$file" 2>/dev/null | while read -r link; do
    grep -q '^lock:' "${link/\/fd\//\/fdinfo\/}" 2>/dev/null || continue
    pid=${link#/proc/}
    pid=${pid%%/*}
    echo "$pid ($(stat -c %U "/proc/$pid" 2>/dev/null || echo "?"))" \
      "$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | cut -c1-120 | sed 's/ *$//')"
  done | sort -u
}

# Takes the lock (flock option <-s|-x>) on descriptor <fd>, open on <file>,
# for <what>: at once, or after saying what it waits for, within [wait]
# seconds ($service_lock_wait unless given); else says who holds it and
# fails.
take_lock() {
  local mode=$1 fd=$2 file=$3 what=$4 wait=${5:-$service_lock_wait}
  flock -n "$mode" "$fd" && return 0
  say "waiting for $what (the lock $file is held by: $(lock_holders "$file" | paste -sd ';'))"
  flock -w "$wait" "$mode" "$fd" && return 0
  say "gave up after $wait s waiting for $what; $file is still held by:" >&2
  lock_holders "$file" >&2
  return 1
}

# A lock file that only this user's runs can open: one of someone else's (or
# a link), made before the folder was private, is replaced.
own_lock_file() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -O "$1" ]; }; then
    rm -f -- "$1"
  fi
  : >>"$1"
}

leave_local_service() {
  # Ctrl-C while leaving would leave a service that nobody uses running.
  trap '' INT TERM HUP
  if ! take_lock -x 9 "$service/run.lock" "another run to finish starting or stopping the local service"; then
    say "the local service is left as it is; service/stop.sh $service stops it" >&2
    return
  fi
  [ -z "${joined:-}" ] || flock -u 8
  if flock -n -x "$service/users" true 8<&- 9>&-; then
    say "stopping the local service"
    service/stop.sh "$service" >>"$logs/service.log" 2>&1 8<&- 9>&- || true
  else
    say "the local service goes on for the other runs"
  fi
  flock -u 9
}

join_local_service() {
  service=$1/service
  service/private_folder.sh "$service" || exit 1
  own_lock_file "$service/users"
  own_lock_file "$service/run.lock"
  joined=
  service_was_running=
  exec 9>"$service/run.lock"
  take_lock -x 9 "$service/run.lock" "another run to finish starting or stopping the local service" ||
    exit 1
  # From here on an interrupted start is stopped again.
  trap leave_local_service EXIT
  if ! flock -n -x "$service/users" true 9>&- && [ -s "$service/client-config.json" ] &&
     [ -O "$service/client-config.json" ]; then
    say "the local service is already running for another run (./run.sh or tools/two-clients.sh): this one uses it too"
    service_was_running=1
  else
    say "starting the local service (log: $logs/service.log)"
    (umask 077 && : >>"$logs/service.log")
    service/start.sh "$service" >"$logs/service.log" 2>&1 9>&- ||
      failed "starting the service" "$logs/service.log"
  fi
  exec 8<"$service/users"
  take_lock -s 8 "$service/users" "the local service's list of runs" || exit 1
  joined=1
  flock -u 9
}
