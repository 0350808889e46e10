#!/usr/bin/env bash
# Sets everything up, builds Halvora three times (normally, with
# ThreadSanitizer, and with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs the whole test suite in each build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON -DHALVORA_TSAN=ON
cmake --build build-tsan -j "$jobs"
# halt_on_error: any race report fails the test that produced it.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_WERROR=ON -DHALVORA_ASAN=ON
cmake --build build-asan -j "$jobs"
# Every report fails the test that produced it: the build ends the program at
# the first one, and the programs that a test starts report into a folder
# that the test checks (tests/support/SanitizerReports.h).
(cd build-asan && ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1" \
  UBSAN_OPTIONS="print_stacktrace=1" ctest --output-on-failure -j "$jobs" --timeout 300)
