#!/usr/bin/env bash
# Fuzzes the targets of tests/fuzz/ with libFuzzer, each for a while:
#   bash scripts/fuzz.sh [seconds per target, default 300] [target ...]
# (targets by name: ini lockfile config devicefiles logtext booknames; all
# without).
# Sets up clang, builds the targets in build-fuzz with clang, libFuzzer and
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them one after
# the other. Each starts from its seeds (tests/fuzz/corpus/<name>) and keeps
# the inputs that reach new code in build-fuzz/corpus/<name>, so that a later
# run goes on from there. An input that breaks a target's property, crashes
# it, hangs it or makes it grow is written to build-fuzz/findings/<name>/,
# and the script ends with a failure once every target has had its turn.
# Replay one with build-fuzz/bin/fuzz-<name> <file>; once its fault is
# mended, copy it into tests/fuzz/corpus/<name>/, where every build's tests
# replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
bash scripts/setup.sh clang libclang-rt-dev

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVORA_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)" --target fuzz-targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*Fuzz.cpp; do
    name=$(basename "$source" Fuzz.cpp)
    targets+=("${name,,}")
  done
fi
# The targets write their files below TMPDIR; in memory they need no disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
failed=()
for name in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "tests/fuzz/corpus/$name" ] && seeds+=("tests/fuzz/corpus/$name")
  echo "== fuzz-$name for $seconds s"
  if ! "build-fuzz/bin/fuzz-$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "${seeds[@]}"; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== findings of ${failed[*]} in build-fuzz/findings/"
  exit 1
fi
echo "== no findings"
