#!/usr/bin/env bash
# Runs on one build share one local service, whichever quits first, and the
# last one to end stops it; Ctrl-C ends a run in the same way. Runs what
# ./run.sh runs after its build (tools/run-program.sh), each run with a HOME
# of its own, against a stand-in program that quits on TERM or INT and has
# made up its XMPP account, as the program does at its first start.
#   run_shared_test.sh SOURCE_DIR WORK_DIR runs
# two users' ./run.sh at once; each terminal shows its own user's SMS codes
# alone.
#   run_shared_test.sh SOURCE_DIR WORK_DIR two-clients PROGRAM
# a ./run.sh beside tools/two-clients.sh, which runs the real PROGRAM, in
# either order.
#   run_shared_test.sh SOURCE_DIR WORK_DIR build-lock
# ./run.sh in a copy of the checkout (installing, building and the run
# stubbed): a build lock held too long is named and given up on, and a
# user's CDPATH does not send the script elsewhere.
#   run_shared_test.sh SOURCE_DIR WORK_DIR private
# the service's folder and locks are the user's alone: another user (nobody)
# can neither read them, nor hold a lock, nor plant a configuration, nor have
# a run use a folder of theirs; a lock held too long is named, not waited on
# for ever. In a folder of its own under /tmp that the other user can reach,
# as they reach a checkout they may read (WORK_DIR is not used).
set -euo pipefail
source_dir=$1
work=$2
mode=$3
if [ "$mode" = private ]; then
  work=$(mktemp -d /tmp/vemba-run-private.XXXXXX)
  chmod 755 "$work"
else
  rm -rf "$work"
fi
build=$work/build
service=$build/service
mkdir -p "$build/client_app/desktop"
# A run of tools/run-program.sh (STUB_PID set) starts the stand-in;
# tools/two-clients.sh starts the real program.
export REAL_PROGRAM=${4:-}
cat >"$build/client_app/desktop/vemba" <<'EOF'
#!/bin/sh
[ -n "${STUB_PID:-}" ] || exec "$REAL_PROGRAM" "$@"
mkdir -p "$XDG_DATA_HOME/Vemba"
printf '<?xml version="1.0" encoding="utf-8"?>\n<username>%s</username><password>x</password>' \
  "$STUB_ACCOUNT" >"$XDG_DATA_HOME/Vemba/userinfo.xml"
[ -z "${VEMBA_CONFIG:-}" ] || cp "$VEMBA_CONFIG" "$STUB_PID.config"
echo $$ >"$STUB_PID"
trap 'kill $!; exit 0' INT TERM
sleep 100000 &
wait $!
EOF
chmod +x "$build/client_app/desktop/vemba"
export VEMBA_SYNTHETIC_CAMERA=pattern:640x480
set -m

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    echo "--- $log" >&2
    cat "$log" >&2
  done
  exit 1
}
declare -A runs=()
# Each user's XMPP account and number.
declare -A accounts=([one]=one$RANDOM$RANDOM [two]=two$RANDOM$RANDOM)
declare -A numbers=([one]=650555$((1000 + RANDOM % 4000)) [two]=650555$((5000 + RANDOM % 4000)))
cleanup() {
  local name
  # Ctrl-C first, so that tools/two-clients.sh takes its displays and sound
  # servers down; what still runs after 30 s is killed.
  for name in "${!runs[@]}"; do
    kill -INT -- "-${runs[$name]}" 2>/dev/null || true
  done
  for name in "${!runs[@]}"; do
    for _ in $(seq 1 150); do
      running "${runs[$name]}" || break
      sleep 0.2
    done
    kill -KILL -- "-${runs[$name]}" 2>/dev/null || true
  done
  "$source_dir/service/stop.sh" "$service" >/dev/null 2>&1 || true
  [ "$mode" != private ] || rm -rf "$work"
}
trap cleanup EXIT

# A process that has not ended (a zombie has).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
# Waits (a bound for a hang, not a timing) until "$@" holds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 600); do
    "$@" && return 0
    sleep 0.2
  done
  fail "still not so after two minutes: $what"
}
ended() { ! running "$1"; }
service_runs() {
  [ -s "$service/client-config.json" ] && running "$(cat "$service/prosody/prosody.pid")"
}
# No helper of the service is left: each names the folder on its command line.
service_stopped() {
  local cmdline
  [ ! -e "$service/client-config.json" ] || return 1
  for cmdline in /proc/[0-9]*/cmdline; do
    if { tr '\0' ' ' <"$cmdline"; } 2>/dev/null | grep -q -- "$service"; then
      return 1
    fi
  done
}

# Starts a run of user <name> in a process group of its own, as a terminal
# starts it (Ctrl-C reaches the group; without job control a background run
# would ignore it), and waits until its program runs.
start() {
  local name=$1
  mkdir -p "$work/home.$name"
  rm -f "$work/program.$name"
  STUB_ACCOUNT=${accounts[$name]} HOME=$work/home.$name XDG_DATA_HOME=$work/home.$name/data XDG_CONFIG_HOME=$work/home.$name/config \
    STUB_PID=$work/program.$name "$source_dir/tools/run-program.sh" "$build" \
    >"$work/run.$name.log" 2>&1 </dev/null &
  runs[$name]=$!
  wait_for "the program of $name runs" test -s "$work/program.$name"
}
# Quits the program of <name>, or, with --interrupt, presses Ctrl-C in its
# terminal; waits until the run ends and gives its status.
finish() {
  local name=$1 how=${2:-} pid=${runs[$1]} status=0
  if [ "$how" = --interrupt ]; then
    kill -INT -- "-$pid"
  else
    kill -TERM "$(cat "$work/program.$name")"
  fi
  wait_for "the run of $name ends" ended "$pid"
  wait "$pid" || status=$?
  unset "runs[$name]"
  if [ "$how" != --interrupt ] && [ "$status" -ne 0 ]; then
    fail "the run of $name ended with status $status"
  fi
}
shares() {
  grep -q "already running for another run (./run.sh or tools/two-clients.sh): this one uses it too" \
    "$work/run.$1.log" ||
    fail "the run of $1 did not use the running service"
}

prosody_pid() { cat "$service/prosody/prosody.pid"; }
# A real XMPP client registers and signs in at the service.
service_works() {
  /usr/bin/python3 "$source_dir/tests/service/register_smoke.py" "$service/client-config.json" \
    >"$work/smoke.log" 2>&1 || fail "$1: the service does not answer"
}
# The device of <user>'s program asks the service for an SMS code.
ask_code() {
  /usr/bin/python3 "$source_dir/tests/service/ask_sms_code.py" "$service/client-config.json" \
    "${accounts[$1]}" "${numbers[$1]}" >>"$work/ask.log" 2>&1 || fail "no code was sent for $1"
}
# How many SMS to <user2>'s number the terminal of <user> shows.
shown() { grep -c "SMS to +1${numbers[$2]}: your code is [0-9]" "$work/run.$1.log" || true; }
shows_own() { [ "$(shown "$1" "$1")" -ge "$2" ]; }

if [ "$mode" = runs ]; then
  # Both orders of quitting, then both with Ctrl-C: every start after a round
  # must find the locks free.
  for round in "first-first" "second-first" "first-first --interrupt" "second-first --interrupt"; do
    read -r order how <<<"$round"
    start one
    service_runs || fail "$round: the first run started no service"
    start two
    shares two
    if [ "$round" = first-first ]; then
      # Codes in turns: once a terminal shows its user's second code it has
      # seen the other user's code that came before.
      for user in one two one two; do
        ask_code "$user"
      done
      wait_for "the terminal of one shows both its codes" shows_own one 2
      wait_for "the terminal of two shows both its codes" shows_own two 2
      [ "$(shown one two)" -eq 0 ] || fail "the terminal of one shows the codes of two"
      [ "$(shown two one)" -eq 0 ] || fail "the terminal of two shows the codes of one"
      [ "$(grep -c "number=+1" "$service/prosody/vemba/sms.log")" -eq 4 ] ||
        fail "sms.log does not keep every code"
      echo "ok: each terminal shows its own user's codes"
    fi
    if [ "$order" = first-first ]; then
      finish one $how
      service_runs || fail "$round: the service stopped while the second run used it"
      finish two $how
    else
      finish two $how
      service_runs || fail "$round: the service stopped while the first run used it"
      finish one $how
    fi
    wait_for "$round: the last run stops the service" service_stopped
    echo "ok: $round"
  done
  exit 0
fi

if [ "$mode" = build-lock ]; then
  checkout=$work/checkout
  mkdir -p "$checkout/tools" "$checkout/service" "$work/bin" "$work/decoy/checkout"
  cp "$source_dir/run.sh" "$checkout/"
  cp "$source_dir/tools/run-messages.sh" "$source_dir/tools/shared-service.sh" "$checkout/tools/"
  cp "$source_dir/service/private_folder.sh" "$checkout/service/"
  printf '#!/bin/sh\nexit 0\n' >"$checkout/tools/install-deps.sh"
  printf '#!/bin/sh\necho "$PWD $*" >>"%s/program.ran"\n' "$work" >"$checkout/tools/run-program.sh"
  printf '#!/bin/sh\necho "$PWD $*" >>"%s/cmake.ran"\n' "$work" >"$work/bin/cmake"
  chmod +x "$checkout/tools/install-deps.sh" "$checkout/tools/run-program.sh" "$work/bin/cmake"
  export PATH=$work/bin:$PATH

  # Another ./run.sh's build (here one that hangs) holds the build lock.
  mkdir -p "$checkout/build/run"
  (exec 7>"$checkout/build/run/build.lock" && flock -x 7 && exec sleep 1000) &
  holder=$!
  wait_for "the build lock is held" sh -c "! flock -n '$checkout/build/run/build.lock' true"
  status=0
  VEMBA_BUILD_LOCK_WAIT=3 timeout 60 "$checkout/run.sh" >"$work/run.lock.log" 2>&1 </dev/null ||
    status=$?
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a run waited for the build lock for ever (status $status)"
  grep -q "waiting for the build of another ./run.sh to end (the lock build/run/build.lock is held by: $holder ($(id -nu)) sleep 1000)" \
    "$work/run.lock.log" || fail "the run did not say whose build it waits for"
  grep -q "gave up after 3 s waiting for the build of another ./run.sh to end" "$work/run.lock.log" ||
    fail "the run did not say that it gave up"
  [ ! -e "$work/cmake.ran" ] && [ ! -e "$work/program.ran" ] || fail "the run built or ran without the lock"
  echo "ok: a build lock held too long is named and the run gives up"

  # A CDPATH naming a folder with another "checkout" in it.
  status=0
  (cd "$work" && CDPATH=$work/decoy timeout 60 checkout/run.sh >"$work/run.cdpath.log" 2>&1 </dev/null) ||
    status=$?
  [ "$status" = 0 ] || fail "the run failed under a CDPATH (status $status)"
  grep -q "^$checkout -S . -B build" "$work/cmake.ran" || fail "the build ran elsewhere: $(cat "$work/cmake.ran")"
  [ "$(cat "$work/program.ran")" = "$checkout build" ] || fail "the program ran elsewhere: $(cat "$work/program.ran")"
  echo "ok: a user's CDPATH does not move the run"
  exit 0
fi

if [ "$mode" = private ]; then
  # The other user, as a second local account of the machine would be.
  as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
  [ "$(id -u)" = 0 ] || fail "acting as another user (setpriv) needs root, as on CI"
  as_other test -r "$source_dir/tools/run-program.sh" ||
    fail "the other user cannot read the checkout: the test would prove nothing"
  # A service folder left by an earlier version, open to everyone, with an
  # SMS code in it.
  mkdir -p -m 755 "$service/prosody/vemba"
  echo "account=x number=+16505550000 code=1234" >"$service/prosody/vemba/sms.log"
  chmod 644 "$service/prosody/vemba/sms.log"
  chmod 777 "$service"
  start one
  for folder in "$service" "$build/run"; do
    [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is open to others: $(stat -c %A "$folder")"
  done
  open=$(find "$service" "$build/run" ! -type l -perm /077)
  [ -z "$open" ] || fail "open to others: $open"
  ! as_other cat "$service/prosody/vemba/sms.log" 2>/dev/null || fail "the other user reads the SMS codes"
  ! as_other cat "$service/coturn/credentials.json" 2>/dev/null || fail "the other user reads the TURN password"
  ! as_other flock -n -s "$service/users" true 2>/dev/null || fail "the other user can hold users"
  ! as_other flock -n -x "$service/run.lock" true 2>/dev/null || fail "the other user can hold run.lock"
  # A planted configuration for the next run to use.
  ! as_other sh -c "echo '{\"jabber\": {\"server\": \"203.0.113.7\"}}' >'$service/client-config.json.new' &&
    mv -f '$service/client-config.json.new' '$service/client-config.json'" 2>/dev/null ||
    fail "the other user planted a client configuration"
  start two
  shares two
  cmp -s "$work/program.two.config" "$service/client-config.json" && [ -O "$service/client-config.json" ] ||
    fail "the second run's program was not given the service's own configuration"
  grep -q '"server": "127.0.0.1"' "$work/program.two.config" || fail "the configuration names another server"
  finish one
  finish two
  wait_for "the last run stops the service" service_stopped
  echo "ok: the folder, its files and locks are the user's alone"

  # A run still starting or stopping the service (here one that hangs) holds
  # run.lock: the next run says what it waits for and gives up in time.
  (exec 7>"$service/run.lock" && flock -x 7 && exec sleep 1000) &
  holder=$!
  wait_for "the lock is held" sh -c "! flock -n '$service/run.lock' true"
  status=0
  VEMBA_SERVICE_LOCK_WAIT=3 HOME=$work/home.three XDG_DATA_HOME=$work/home.three/data STUB_PID=$work/program.three \
    timeout 60 "$source_dir/tools/run-program.sh" "$build" >"$work/run.three.log" 2>&1 </dev/null || status=$?
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a run waited for run.lock for ever (status $status)"
  grep -q "waiting for another run to finish starting or stopping the local service (the lock $service/run.lock is held by: $holder (root) sleep 1000)" \
    "$work/run.three.log" || fail "the run did not say what it waits for"
  grep -q "gave up after 3 s waiting for" "$work/run.three.log" || fail "the run did not say that it gave up"
  [ ! -e "$work/program.three" ] || fail "the run started its program without the service"
  echo "ok: a lock held too long is named and the run gives up"

  # A service folder the other user made in a checkout open to all.
  rm -rf "$service"
  chmod 777 "$build"
  as_other mkdir "$service"
  as_other sh -c "echo '{\"jabber\": {\"server\": \"203.0.113.7\"}}' >'$service/client-config.json'"
  status=0
  HOME=$work/home.four XDG_DATA_HOME=$work/home.four/data STUB_PID=$work/program.four \
    timeout 60 "$source_dir/tools/run-program.sh" "$build" >"$work/run.four.log" 2>&1 </dev/null || status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a run used the other user's folder (status $status)"
  # The run refuses the open checkout folder first; the service's folder
  # itself is refused for its owner.
  grep -q "$build/run is in $build, which other users may write: not used" "$work/run.four.log" ||
    fail "the run did not say why it refused the folder"
  said=$("$source_dir/service/start.sh" "$service" 2>&1) && fail "the service started in the other user's folder"
  [[ "$said" == *"$service belongs to nobody, not to $(id -nu): not used"* ]] ||
    fail "the service did not say whose folder it refused: $said"
  [ ! -e "$work/program.four" ] || fail "the run started its program with the other user's folder"
  echo "ok: a service folder of another user is refused"

  # A service folder of this user's in a checkout folder open to all: the
  # other user could move it away and put theirs in its place.
  rm -rf "$service"
  status=0
  HOME=$work/home.five XDG_DATA_HOME=$work/home.five/data STUB_PID=$work/program.five \
    timeout 60 "$source_dir/tools/run-program.sh" "$build" >"$work/run.five.log" 2>&1 </dev/null || status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a run used a folder in one open to all (status $status)"
  said=$("$source_dir/service/start.sh" "$service" 2>&1) && fail "the service started in a folder open to all"
  [[ "$said" == *"$service is in $build, which other users may write: not used"* ]] ||
    fail "the service did not say why it refused the folder: $said"
  [ ! -e "$work/program.five" ] || fail "the run started its program in a folder open to all"
  # Sticky folders: /tmp and one of this user's are fine; one of another
  # user's is not, nor one the other user owns at all.
  mkdir -m 1777 "$work/sticky-mine" "$work/sticky-theirs"
  chown nobody "$work/sticky-theirs"
  mkdir -m 755 "$work/theirs"
  chown nobody "$work/theirs"
  for case in "/tmp/$(basename "$work")-private:ok" "$work/sticky-mine/f:ok" \
    "$work/sticky-theirs/f:which other users may write" "$work/theirs/f:which belongs to nobody"; do
    folder=${case%%:*}
    expected=${case#*:}
    status=0
    said=$("$source_dir/service/private_folder.sh" "$folder" 2>&1) || status=$?
    rm -rf "/tmp/$(basename "$work")-private"
    if [ "$expected" = ok ]; then
      [ "$status" = 0 ] || fail "$folder was refused: $said"
    else
      [ "$status" != 0 ] && [[ "$said" == *"$expected"* ]] || fail "$folder was not refused as expected: $said"
    fi
  done
  echo "ok: a folder in one that other users may write is refused, unless it is sticky and not theirs"
  exit 0
fi

# tools/two-clients.sh, with displays of its own, until both its programs
# signed in.
two_clients_ready() {
  running "${runs[two-clients]}" || fail "tools/two-clients.sh ended"
  grep -q "Ctrl-C ends" "$work/run.two-clients.log"
}
start_two_clients() {
  env -u DISPLAY "$source_dir/tools/two-clients.sh" "$build" >"$work/run.two-clients.log" 2>&1 </dev/null &
  runs[two-clients]=$!
  wait_for "the programs of tools/two-clients.sh sign in" two_clients_ready
}

# ./run.sh first: tools/two-clients.sh joins its service and leaves it running.
start one
first=$(prosody_pid)
start_two_clients
shares two-clients
[ "$(prosody_pid)" = "$first" ] || fail "run-first: tools/two-clients.sh restarted the service"
finish two-clients --interrupt
service_runs && [ "$(prosody_pid)" = "$first" ] ||
  fail "run-first: the service stopped when tools/two-clients.sh ended under a ./run.sh"
grep -q "the local service goes on for the other runs" "$work/run.two-clients.log" ||
  fail "run-first: tools/two-clients.sh did not say that the service goes on"
service_works run-first
finish one
wait_for "run-first: the last run stops the service" service_stopped
echo "ok: ./run.sh first, tools/two-clients.sh ends first"

# tools/two-clients.sh first: a ./run.sh joins it, and the programs of
# tools/two-clients.sh keep their service when ./run.sh ends.
start_two_clients
first=$(prosody_pid)
start one
shares one
[ "$(prosody_pid)" = "$first" ] || fail "two-clients-first: ./run.sh restarted the service"
finish one
service_runs && [ "$(prosody_pid)" = "$first" ] ||
  fail "two-clients-first: the service stopped when ./run.sh ended under tools/two-clients.sh"
running "${runs[two-clients]}" || fail "two-clients-first: tools/two-clients.sh ended with ./run.sh"
service_works two-clients-first
finish two-clients --interrupt
wait_for "two-clients-first: the last run stops the service" service_stopped
echo "ok: tools/two-clients.sh first, ./run.sh ends first"
