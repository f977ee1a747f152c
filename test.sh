#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the normal build, all tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build, all tests but the
#      slow oracle comparisons;
#   3. a ThreadSanitizer build, the tests labelled "tsan".
# VEMBA_SANITIZERS="asan tsan" (default) picks the sanitizer passes; "" skips them.
# Servers a test needs are started and stopped by CTest fixtures.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

jobs=$(nproc)
sanitizers=${VEMBA_SANITIZERS-asan tsan}

build_and_test() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMBA_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@")
}

build_and_test build "" 
for pass in $sanitizers; do
  case $pass in
    asan) ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            build_and_test build-asan address,undefined -LE oracle ;;
    tsan) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
            build_and_test build-tsan thread -L tsan ;;
    *) echo "unknown sanitizer pass: $pass" >&2; exit 2 ;;
  esac
done
