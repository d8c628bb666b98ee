#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the whole test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the concurrent end-to-end tests under
# ThreadSanitizer. Every sanitizer report fails the run, the agent's own
# included: AddressSanitizer and ThreadSanitizer write theirs to a log folder,
# which must stay empty; undefined behaviour ends the process at once, which
# fails the test that met it.
#   tools/run-sanitizers.sh [asan|tsan]...   (default: both)
# ASAN_BUILD and TSAN_BUILD name the build folders (build-asan, build-tsan).
# Warnings are not errors here: the plain and clang builds hold that line, and
# GCC warns falsely about instrumented code.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(asan tsan)
ASAN_BUILD=${ASAN_BUILD:-build-asan}
TSAN_BUILD=${TSAN_BUILD:-build-tsan}
jobs=$(nproc)

# Fails when a sanitizer left a report in folder $1.
no_reports() {
  local found
  found=$(find "$1" -type f 2>/dev/null | head -20)
  if [ -n "$found" ]; then
    echo "sanitizer reports:"
    for f in $found; do echo "== $f"; head -60 "$f"; done
    return 1
  fi
}

run_asan() {
  cmake -S . -B "$ASAN_BUILD" -G Ninja -DOXA_ASAN=ON -DOXA_WERROR=OFF -DOXA_BUILD_BENCH=OFF \
    >/dev/null
  cmake --build "$ASAN_BUILD"
  local logs status=0
  logs=$(mktemp -d "${TMPDIR:-/tmp}/oxa-asan-XXXXXX")
  ASAN_OPTIONS="log_path=$logs/asan:detect_stack_use_after_return=1:strict_string_checks=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$jobs" --timeout 300 || status=1
  no_reports "$logs" || status=1
  rm -rf "$logs"
  return $status
}

# The end-to-end tests in which many sessions run at once while the
# settings change ("SetSettings", "ReloadCfg", SIGHUP) or the agent restarts,
# with the floods, the slow senders and scripts and the vanishing clients;
# and the worker pool's own tests. Each entry: folder/test filter. The server
# that stops reading takes minutes here and runs one session alone.
TSAN_TESTS=(
  "e2e/session_e2e_test SessionTest.ManyClientsWhileSettingsChange"
  "e2e/robustness_e2e_test RobustnessTest.*:-RobustnessTest.ServerThatStopsReadingTheReplyReleasesTheSession"
  "e2e/management_e2e_test *"
  "e2e/daemon_e2e_test *"
  "foundation/worker_pool_test *"
  "foundation/wakeups_test *"
  "config/settings_test SettingsHolderTest.*"
)

run_tsan() {
  cmake -S . -B "$TSAN_BUILD" -G Ninja -DOXA_TSAN=ON -DOXA_WERROR=OFF -DOXA_BUILD_BENCH=OFF \
    >/dev/null
  local targets=(oxa) entry
  for entry in "${TSAN_TESTS[@]}"; do
    entry=${entry%% *}
    targets+=("${entry##*/}")
  done
  cmake --build "$TSAN_BUILD" --target "${targets[@]}"
  local logs pids=() status=0 i
  logs=$(mktemp -d "${TMPDIR:-/tmp}/oxa-tsan-XXXXXX")
  mkdir "$logs/reports"
  for i in "${!TSAN_TESTS[@]}"; do
    entry=${TSAN_TESTS[$i]}
    TSAN_OPTIONS="log_path=$logs/reports/tsan:halt_on_error=0:second_deadlock_stack=1" \
      "$TSAN_BUILD/tests/${entry%% *}" --gtest_filter="${entry#* }" >"$logs/$i.out" 2>&1 &
    pids+=($!)
  done
  for i in "${!TSAN_TESTS[@]}"; do
    if ! wait "${pids[$i]}"; then
      status=1
      echo "FAILED under ThreadSanitizer: ${TSAN_TESTS[$i]}"
      tail -40 "$logs/$i.out"
    fi
    grep -E '^\[  (PASSED|FAILED) ' "$logs/$i.out" | sed "s|^|${TSAN_TESTS[$i]%% *}: |" || true
  done
  no_reports "$logs/reports" || status=1
  rm -rf "$logs"
  return $status
}

for step in "${steps[@]}"; do
  case "$step" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown step: $step (asan or tsan)" >&2; exit 2 ;;
  esac
done
