#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Times the file checks through a running agent beside the system tools that
# do the same work: "TEST-FolderSize" with sub-folders against du -sb,
# "TEST-CountFiles" against find -type f | wc -l (and both beside gdu, on all
# cores, where it is installed), and "TEST-FileCRC" of 1 GiB and of 100 MiB
# against cksum and cat (the page-cache limit), each with its goal. Builds a
# tree of 100,000 files in 1,000 folders, a 1 GiB and a 100 MiB file in a
# scratch folder, removed at the end. Every figure is the best of ROUNDS
# runs for both sides, taken in turn in the same run.
#
# Usage: bench/file_checks.sh [BUILD_DIR] [SCRATCH_PARENT]
#   BUILD_DIR       holds src/oxa and tools/oxaq/oxaq (default: build)
#   SCRATCH_PARENT  where the scratch folder is made (default: $TMPDIR or /tmp)
# ROUNDS (default 7) sets how many timed runs each figure is the best of.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
PARENT=${2:-${TMPDIR:-/tmp}}
ROUNDS=${ROUNDS:-7}
. bench/agent.sh

TREE=$SCRATCH/tree
BIG=$SCRATCH/big.bin
MID=$SCRATCH/mid.bin
echo "building the tree, the 1 GiB and the 100 MiB file in $SCRATCH ..."
mkdir "$TREE"
line="0123456789abcdefghijklmnopqrstuvwxyz"
for ((d = 0; d < 1000; d++)); do
  dir=$TREE/dir$d
  mkdir "$dir"
  for ((f = 0; f < 100; f++)); do
    printf '%s %d %d\n' "$line" "$d" "$f" >"$dir/file$f.log"
  done
done
dd if=/dev/urandom of="$BIG" bs=1M count=1024 status=none
dd if="$BIG" of="$MID" bs=1M count=100 status=none

# The agent keeps its memory of used session keys in its working directory.
cd "$SCRATCH"
# shellcheck disable=SC2119 # no configuration lines beyond the defaults
start_agent
cd - >/dev/null

ask() { "$OXAQ" -p "$PORT" "$@"; }

# elapsed COMMAND...: the wall time of one run in seconds; output discarded.
elapsed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}

# race NAME... : the best time of each named function over ROUNDS rounds,
# run in turn within every round so that drifts of the host hit all alike,
# after one untimed round that warms the caches. Prints the times in order.
race() {
  local -a best=()
  local f i t
  for f in "$@"; do "$f" >/dev/null; done
  for ((r = 0; r < ROUNDS; r++)); do
    i=0
    for f in "$@"; do
      t=$(elapsed "$f")
      if [ -z "${best[i]:-}" ] || awk -v t="$t" -v b="${best[i]}" 'BEGIN { exit !(t < b) }'; then
        best[i]=$t
      fi
      i=$((i + 1))
    done
  done
  echo "${best[*]}"
}

count_find() { find "$TREE" -type f | wc -l; }
cat_big() { cat "$BIG" >/dev/null; }
cat_mid() { cat "$MID" >/dev/null; }
agent_crc_mid() { ask TEST-FileCRC "$MID"; }
gdu_tree() { gdu -npsa "$TREE"; }
agent_size() { ask TEST-FolderSize "$TREE" 1; }
du_size() { du -sb "$TREE"; }
agent_count() { ask TEST-CountFiles "$TREE" '*' 1 0 ''; }
agent_crc() { ask TEST-FileCRC "$BIG"; }
cksum_crc() { cksum "$BIG"; }
agent_info() { ask GetInfo; }

echo "results (checked once):"
echo "  TEST-FolderSize: $(agent_size | tr '\n' ' ')  du -sb: $(du_size | cut -f1)"
echo "  TEST-CountFiles: $(agent_count | tr '\n' ' ')  find: $(count_find)"
echo "  TEST-FileCRC:    $(agent_crc | tr '\n' ' ')  cksum (its own CRC): $(cksum_crc | cut -d' ' -f1)"
echo

read -r rt <<<"$(race agent_info)"
read -r fs du <<<"$(race agent_size du_size)"
read -r cnt fnd <<<"$(race agent_count count_find)"
read -r crc ck ct <<<"$(race agent_crc cksum_crc cat_big)"
read -r crcm ctm <<<"$(race agent_crc_mid cat_mid)"
gd=
if command -v gdu >/dev/null; then read -r gd <<<"$(race gdu_tree)"; fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# goal RATIO MOST: whether ratio is at most the goal.
goal() { awk -v r="$1" -v g="$2" 'BEGIN { printf "<= %s: %s", g, (r <= g ? "met" : "NOT MET") }'; }
row() {  # NAME TIME REFNAME REFTIME [GOAL]
  local r
  r=$(ratio "$2" "$4")
  printf '  %-38s %8s   %-26s %8s   %6s   %s\n' "$1" "$2" "$3" "$4" "$r" "${5:+$(goal "$r" "$5")}"
}
echo "best of $ROUNDS runs for each side, taken in turn in this run, seconds; the machine may be"
echo "shared (the agent's time includes one request round trip):"
printf '  %-38s %8s   %-26s %8s   %6s   %s\n' "agent" "time" "reference" "time" "ratio" "goal"
row "TEST-FolderSize, sub-folders" "$fs" "du -sb" "$du" 0.7
[ -n "$gd" ] && row "" "$fs" "gdu -npsa (all cores)" "$gd"
row "TEST-CountFiles, sub-folders, mode 0" "$cnt" "find -type f | wc -l" "$fnd" 0.5
[ -n "$gd" ] && row "" "$cnt" "gdu -npsa (all cores)" "$gd"
row "TEST-FileCRC, 1 GiB" "$crc" "cksum" "$ck"
row "" "$crc" "cat > /dev/null" "$ct" 1.1
row "TEST-FileCRC, 100 MiB" "$crcm" "cat > /dev/null" "$ctm" 1.3
printf '  %-38s %8s   (the round trip alone, spent by every request above)\n' "GetInfo" "$rt"
echo "(the walks' CPU time beside du's and find's: bench/walk_bench)"
