#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Times "TEST-TextLog" reading a 200 MiB log from its first byte to its last
# (read all) through a running agent, beside ripgrep on one thread reading
# (not mapping) the file, and beside grep: plain text, case-insensitive plain
# text, the expression 'disk failure' or 'timeout', and one with "and not".
# The goal is an agent/rg ratio of at most 1.0 for the first three. The log
# holds realistic request lines and a few that match; it is made in a
# scratch folder, removed at the end. Run as root, the script installs
# ripgrep through apt when it is missing; without it the rg columns say so.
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

RG=
if ! command -v rg >/dev/null 2>&1; then
  # need_packages ends the shell it runs in when it cannot install.
  (. tools/need-packages.sh && need_packages ripgrep) || true
fi
if command -v rg >/dev/null 2>&1; then
  RG=$(command -v rg)
else
  echo "*** ripgrep (rg) is missing and could not be installed (apt-get install ripgrep):"
  echo "*** the reference figures and ratios below are left empty"
fi

LOG=$SCRATCH/app.log
echo "writing a $MIB MiB log in $SCRATCH ..."
# Request lines of a web service; about one line in 40,000 is a refused
# connection, one in 60,000 a timeout, some of which are retried, and one in
# 120,000 a disk failure.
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
    } else if (r < 0.00005) {
      msg = sprintf("ERROR [storage-%d] disk failure on /dev/sd%c, volume degraded", i % 4,
                    97 + i % 6)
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
expression() { textlog "'disk failure' or 'timeout'" 1 1; }
expression_not() { textlog "('refused' or 'timeout') and not 'retry'" 1 1; }
# The counts go through a file: with its output on /dev/null, grep stops at
# the first match.
COUNT=$SCRATCH/count
count() { "$@" "$LOG" >"$COUNT" || true; cat "$COUNT"; }
rg_f() { count "$RG" -j1 --no-mmap -c -F "connection refused"; }
rg_i() { count "$RG" -j1 --no-mmap -c -i -F "CONNECTION REFUSED"; }
rg_e() { count "$RG" -j1 --no-mmap -c -F -e "disk failure" -e timeout; }
rg_not() { count "$RG" -j1 --no-mmap -c -F -e refused -e timeout; }
grep_f() { count grep -c -F "connection refused"; }
grep_i() { count grep -c -i -F "CONNECTION REFUSED"; }
grep_e() { count grep -c -F -e "disk failure" -e timeout; }
grep_not() { count grep -c -E "refused|timeout"; }

# best_of_each FUNCTION...: the shortest wall time in seconds of each over
# ROUNDS runs, printed in order, "-" for a FUNCTION given as "-". The
# functions take turns within each round, so that a load from elsewhere on
# the machine falls on all alike; one untimed run of each warms the caches.
# Output is discarded.
best_of_each() {
  local -a fns=("$@") best=()
  local i start end t
  for ((i = 0; i < ${#fns[@]}; i++)); do
    best[i]=-
    [ "${fns[i]}" = - ] || "${fns[i]}" >/dev/null
  done
  for ((r = 0; r < ROUNDS; r++)); do
    for ((i = 0; i < ${#fns[@]}; i++)); do
      [ "${fns[i]}" != - ] || continue
      start=$EPOCHREALTIME
      "${fns[i]}" >/dev/null
      end=$EPOCHREALTIME
      t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
      if [ "${best[i]}" = - ] || awk -v t="$t" -v b="${best[i]}" 'BEGIN { exit !(t < b) }'; then
        best[i]=$t
      fi
    done
  done
  echo "${best[@]}"
}

agent_result() { "$@" | sed -n 2,3p | tr '\n' ' '; }
rg_result() { if [ -n "$RG" ]; then "$@"; else echo "rg missing"; fi; }
echo "log: $(wc -c <"$LOG") bytes, $(wc -l <"$LOG") lines"
echo "results (checked once; the agent reports the last matching line, rg and grep count):"
echo "  plain:       $(agent_result plain) rg: $(rg_result rg_f) grep: $(grep_f)"
echo "  insensitive: $(agent_result plain_i) rg: $(rg_result rg_i) grep: $(grep_i)"
echo "  expression:  $(agent_result expression) rg: $(rg_result rg_e) grep: $(grep_e)"
echo "  and not:     $(agent_result expression_not) rg: $(rg_result rg_not) grep: $(grep_not)"
echo

ratio() {
  if [ "$2" = "-" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}
row() {  # LABEL AGENT_FN RG_LABEL RG_FN GREP_FN GOAL
  local a r g
  read -r a r g < <(best_of_each "$2" "$([ -n "$RG" ] && echo "$4" || echo -)" "$5")
  printf '  %-30s %7s   %-38s %7s   %8s %6s   %7s %10s\n' "$1" "$a" "$3" "$r" \
    "$(ratio "$a" "$r")" "$6" "$g" "$(ratio "$a" "$g")"
}
echo "best of $ROUNDS runs, seconds (the agent's time includes one request round trip):"
printf '  %-30s %7s   %-38s %7s   %8s %6s   %7s %10s\n' "TEST-TextLog, read all" "agent" \
  "rg -j1 --no-mmap -c" "rg" "agent/rg" "goal" "grep" "agent/grep"
row "plain text" plain "-F 'connection refused'" rg_f grep_f "<=1.00"
row "plain text, case-insensitive" plain_i "-i -F 'CONNECTION REFUSED'" rg_i grep_i "<=1.00"
row "'disk failure' or 'timeout'" expression "-F -e 'disk failure' -e timeout" rg_e grep_e "<=1.00"
row "(.. or ..) and not 'retry'" expression_not "-F -e refused -e timeout" rg_not grep_not "-"
if [ -z "$RG" ]; then
  echo "*** ripgrep (rg) is missing: no reference figures, the goals are not measured"
fi
