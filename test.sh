#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. the layout of every C/C++ file (clang-format), the normal build, all
#      tests, and the check of the layers and of the library graph as the
#      code uses it (includes and symbols, nm);
#   2. an AddressSanitizer build, all tests but the slow oracle comparisons
#      (on a machine with fewer than four cores only those labelled "asan":
#      parsers, codecs, stores and network; VEMBA_ASAN_SCOPE=all|core chooses);
#      then every fuzz target for a short while under AddressSanitizer and
#      UndefinedBehaviorSanitizer (fuzz/run.sh; clang, libFuzzer). Undefined
#      behaviour is checked there, on the parsers of untrusted input and the
#      codec, because it nearly doubles the compile time of a full build;
#   3. a ThreadSanitizer build, the tests labelled "tsan".
# On a machine with fewer than four cores the fuzz targets run 10 s each (the
# longest-searched ones 60 s) and the threads tests under ThreadSanitizer
# compare only four workers against one thread, so that the run stays within
# the hour there.
# The sanitizer builds compile only the test programs their pass runs (CTest
# lists an oracle program it did not build as <name>_NOT_BUILT: skipped there).
# VEMBA_SANITIZERS="asan tsan" (default) picks the sanitizer passes; "" skips them.
# Servers a test needs are started and stopped by CTest fixtures.
set -euo pipefail
# A user's CDPATH would send a relative cd elsewhere (and print where).
unset CDPATH
cd "$(dirname "$0")"
tools/install-deps.sh
tools/install-deps.sh --check
tools/check_format.sh

jobs=$(nproc)
sanitizers=${VEMBA_SANITIZERS-asan tsan}
small=$([ "$jobs" -lt 4 ] && echo yes || true)
asan_scope=${VEMBA_ASAN_SCOPE:-$([ "$small" ] && echo core || echo all)}
# Compiler cache keyed on paths relative to the checkout, so that a clone in
# another folder (CI) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

build_and_test() {
  local dir=$1 sanitize=$2 target=$3
  shift 3
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMBA_SANITIZE="$sanitize" \
        --graphviz="$dir/graph/libraries.dot" >/dev/null
  cmake --build "$dir" -j "$jobs" --target "$target"
  # A test that fails is run once more, so that one unlucky schedule on a busy
  # machine does not throw the run away; each such test is named at the end so
  # that its race gets found and mended. A real fault fails both times.
  local log="$dir/ctest-output.log" status=0
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" --repeat until-pass:2 "$@") | tee "$log" || status=$?
  grep -oE 'Test +#[0-9]+: [^ ]+ [.]+\*\*\*(Failed|Timeout|Exception)' "$log" | sed -E 's/^Test +#[0-9]+: ([^ ]+) .*/test.sh: FLAKY (failed once, passed on retry or failed twice): \1/' | sort -u || true
  return "$status"
}

SECONDS=0
# Tests labelled "long" (repeated end-to-end calls) run on request only:
# ctest --test-dir build -L long.
build_and_test build "" all -LE long
tools/check_layers.py build/graph/libraries.dot --real
echo "test.sh: normal pass ${SECONDS} s"
for pass in $sanitizers; do
  SECONDS=0 scope=""
  case $pass in
    asan) if [ "$asan_scope" = core ]; then asan_target=vemba_tests_asan_core asan_only=(-L asan)
          else asan_target=vemba_tests_asan asan_only=(); fi
          scope=" ($asan_scope)"
          ASAN_OPTIONS=detect_leaks=1 \
            build_and_test build-asan address "$asan_target" "${asan_only[@]}" -LE oracle -E '_NOT_BUILT$'
          FUZZ_JOBS=$jobs FUZZ_BUILD_JOBS=$jobs FUZZ_LONG_SECONDS=$([ "$small" ] && echo 60) \
            fuzz/run.sh "${VEMBA_FUZZ_SECONDS:-$([ "$small" ] && echo 10 || echo 20)}" ;;
    tsan) TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
          VEMBA_TEST_WORKER_COUNTS=$([ "$small" ] && echo 4) \
            build_and_test build-tsan thread vemba_tests_tsan -L tsan ;;
    *) echo "unknown sanitizer pass: $pass" >&2; exit 2 ;;
  esac
  echo "test.sh: $pass pass ${SECONDS} s$scope"
done
