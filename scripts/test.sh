#!/usr/bin/env bash
# Sets everything up, builds Halvora three times (with ThreadSanitizer, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and normally) and runs the
# whole test suite in each build.
#
# The tests mostly wait for the programs they drive, so each build's suite
# runs while the next build compiles, the compiler at a lower priority than
# the tests. A suite's output is shown when it has ended, and the script
# fails when any build or suite does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

# build <folder> <cmake option>...: configures and builds at low priority.
build() {
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON "$@"
  nice -n 10 cmake --build "$folder" -j "$jobs"
}

# start_suite <folder> [VAR=value]...: runs the folder's suite in the
# background, its output kept in <folder>/suite.log.
suites=()
start_suite() {
  local folder=$1
  shift
  (cd "$folder" && env "$@" ctest --output-on-failure -j "$jobs" --timeout 300) >"$folder/suite.log" 2>&1 &
  suites+=("$folder:$!")
}

# Waits for every suite started, shows its output, and fails when one did.
failed=0
finish_suites() {
  local entry folder pid
  for entry in "${suites[@]}"; do
    folder=${entry%%:*}
    pid=${entry##*:}
    if wait "$pid"; then status=passed; else status=failed; failed=1; fi
    echo "== the suite of $folder: $status"
    cat "$folder/suite.log"
  done
  suites=()
}
# A build that fails ends the script, but not before the suites that run.
trap 'finish_suites' EXIT

# The sanitized builds first: the last suite has no build beside it, and the
# normal one is the quickest.
build build-tsan -DHALVORA_TSAN=ON
# halt_on_error: any race report fails the test that produced it.
start_suite build-tsan TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

build build-asan -DHALVORA_ASAN=ON
# Every report fails the test that produced it: the build ends the program at
# the first one, and the programs that a test starts report to an output
# that the test looks through (tests/support/ChildProcess.h).
start_suite build-asan ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" UBSAN_OPTIONS="print_stacktrace=1"

build build
start_suite build

trap - EXIT
finish_suites
exit "$failed"
