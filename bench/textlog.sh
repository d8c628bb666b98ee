#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Times "TEST-TextLog" reading a 200 MiB log from its first byte to its last
# (read all) through a running agent, beside grep doing the same search:
# plain text against grep -c -F, case-insensitive plain text against
# grep -c -i -F, and an expression with "or" and "not" against grep -c -E.
# The log holds realistic request lines and a few that match; it is made in
# a scratch folder, removed at the end.
#
# Usage: bench/textlog.sh [BUILD_DIR] [SCRATCH_PARENT]
#   BUILD_DIR       holds src/oxa and tools/oxaq/oxaq (default: build)
#   SCRATCH_PARENT  where the scratch folder is made (default: $TMPDIR or /tmp)
# ROUNDS (default 5) sets how many timed runs each figure is the best of;
# MIB (default 200) the size of the log.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
PARENT=${2:-${TMPDIR:-/tmp}}
ROUNDS=${ROUNDS:-5}
MIB=${MIB:-200}
. bench/agent.sh

LOG=$SCRATCH/app.log
echo "writing a $MIB MiB log in $SCRATCH ..."
# Request lines of a web service; about one line in 40,000 is a refused
# connection, one in 60,000 a timeout, some of which are retried.
awk -v limit=$((MIB * 1024 * 1024)) 'BEGIN {
  srand(1)
  split("INFO INFO INFO INFO INFO DEBUG DEBUG WARN", level, " ")
  split("GET GET GET POST PUT DELETE", verb, " ")
  split("items orders users carts sessions search", path, " ")
  for (bytes = 0; bytes < limit; i++) {
    stamp = sprintf("2024-06-01T%02d:%02d:%02d.%03dZ", int(i / 360000) % 24,
                    int(i / 6000) % 60, int(i / 100) % 60, (i * 7) % 1000)
    r = rand()
    if (r < 0.000025) {
      msg = sprintf("ERROR [db-pool-%d] connection refused by 10.0.%d.%d:5432", i % 8,
                    i % 200, i % 250)
    } else if (r < 0.0000417) {
      msg = sprintf("WARN [http-%d] upstream timeout after %d ms%s", i % 16, 30000,
                    (i % 3 == 0) ? ", retry 1 of 3" : "")
    } else {
      msg = sprintf("%s [worker-%d] %s /api/v1/%s/%d status=%d bytes=%d time=%dms user=u%06d",
                    level[int(rand() * 8) + 1], i % 32, verb[int(rand() * 6) + 1],
                    path[int(rand() * 6) + 1], int(rand() * 1000000),
                    (rand() < 0.97) ? 200 : 404, int(rand() * 50000), int(rand() * 900),
                    int(rand() * 1000000))
    }
    line = stamp " " msg
    print line
    bytes += length(line) + 1
  }
}' >"$LOG"

start_agent textlog=1

# One read-all pass from offset 0: known size and time other than 0 and
# unequal to the file's, so the agent neither takes it for a first sight
# nor for an unchanged file.
textlog() {  # TEXT USE_EXPRESSION CASE_SENSITIVE
  "$OXAQ" -p "$PORT" -t 600 TEST-TextLog "$LOG" "$1" 0 1 1 "$2" 1 "$3" 0
}
plain() { textlog "connection refused" 0 1; }
plain_i() { textlog "CONNECTION REFUSED" 0 0; }
expression() { textlog "('refused' or 'timeout') and not 'retry'" 1 1; }
# grep's count goes through a file: with its output on /dev/null, grep stops
# at the first match.
COUNT=$SCRATCH/count
grep_count() { grep -c "$@" "$LOG" >"$COUNT" || true; cat "$COUNT"; }
grep_f() { grep_count -F "connection refused"; }
grep_i() { grep_count -i -F "CONNECTION REFUSED"; }
grep_e() { grep_count -E "refused|timeout"; }

# best_of COMMAND...: the shortest wall time in seconds over ROUNDS runs,
# after one untimed run that warms the caches; output is discarded.
best_of() {
  "$@" >/dev/null
  local best='' start end t
  for ((r = 0; r < ROUNDS; r++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

echo "log: $(wc -c <"$LOG") bytes, $(wc -l <"$LOG") lines"
echo "results (checked once; the agent reports the last matching line):"
echo "  plain:       $(plain | sed -n 2,3p | tr '\n' ' ')  grep -c -F: $(grep_f)"
echo "  insensitive: $(plain_i | sed -n 2,3p | tr '\n' ' ')  grep -c -i -F: $(grep_i)"
echo "  expression:  $(expression | sed -n 2,3p | tr '\n' ' ')  grep -c -E: $(grep_e)"
echo

p=$(best_of plain)
gp=$(best_of grep_f)
pi=$(best_of plain_i)
gi=$(best_of grep_i)
ex=$(best_of expression)
ge=$(best_of grep_e)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "best of $ROUNDS runs, seconds (the agent's time includes one request round trip):"
printf '  %-44s %8s   %-36s %8s   %s\n' "TEST-TextLog, read all" "time" "grep" "time" "agent/grep"
printf '  %-44s %8s   %-36s %8s   %s\n' "plain text" "$p" "grep -c -F" "$gp" "$(ratio "$p" "$gp")"
printf '  %-44s %8s   %-36s %8s   %s\n' "plain text, case-insensitive" "$pi" "grep -c -i -F" "$gi" \
  "$(ratio "$pi" "$gi")"
printf '  %-44s %8s   %-36s %8s   %s\n' "('refused' or 'timeout') and not 'retry'" "$ex" \
  "grep -c -E 'refused|timeout'" "$ge" "$(ratio "$ex" "$ge")"
