#!/bin/bash
# Times the file checks through a running agent beside the system tools that
# do the same work: "TEST-FolderSize" with sub-folders against du -sb,
# "TEST-CountFiles" against find -type f | wc -l, and "TEST-FileCRC" against
# cksum and cat (the page-cache limit). Builds a tree of 100,000 files in
# 1,000 folders and a 1 GiB file in a scratch folder, removed at the end.
#
# Usage: bench/file_checks.sh [BUILD_DIR] [SCRATCH_PARENT]
#   BUILD_DIR       holds src/oxa and tools/oxaq/oxaq (default: build)
#   SCRATCH_PARENT  where the scratch folder is made (default: $TMPDIR or /tmp)
# ROUNDS (default 5) sets how many timed runs each figure is the best of.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:-build}
PARENT=${2:-${TMPDIR:-/tmp}}
ROUNDS=${ROUNDS:-5}
OXA=$BUILD/src/oxa
OXAQ=$BUILD/tools/oxaq/oxaq
for bin in "$OXA" "$OXAQ"; do
  [ -x "$bin" ] || { echo "missing $bin: build it first (ninja -C $BUILD oxa oxaq)" >&2; exit 1; }
done
OXA=$(realpath "$OXA")
OXAQ=$(realpath "$OXAQ")

SCRATCH=$(mktemp -d "$PARENT/oxa-bench.XXXXXX")
AGENT_PID=
cleanup() {
  [ -n "$AGENT_PID" ] && kill "$AGENT_PID" 2>/dev/null && wait "$AGENT_PID" 2>/dev/null
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

TREE=$SCRATCH/tree
BIG=$SCRATCH/big.bin
echo "building the tree and the 1 GiB file in $SCRATCH ..."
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

# A free loopback port: the agent's own start-up check reports a taken one.
PORT=$(( (RANDOM % 20000) + 30000 ))
export OXA_PASSWORD=bench-secret
cat >"$SCRATCH/oxa.cfg" <<EOF
password=$OXA_PASSWORD
port=$PORT
host=127.0.0.1
oxapath=$OXA
tmpdir=$SCRATCH
pidfile=$SCRATCH/oxa.pid
timeout=600000
EOF
"$OXA" -i "$SCRATCH/oxa.cfg" >"$SCRATCH/console.txt" 2>&1 &
AGENT_PID=$!
for _ in $(seq 100); do
  grep -q "Listening" "$SCRATCH/console.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q "Listening" "$SCRATCH/console.txt" || { cat "$SCRATCH/console.txt" >&2; exit 1; }

ask() { "$OXAQ" -p "$PORT" "$@"; }

# best_of COMMAND...: the shortest wall time in seconds over ROUNDS runs,
# after one untimed run that warms the caches; output is discarded.
best_of() {
  "$@" >/dev/null
  local best= start end t
  for ((r = 0; r < ROUNDS; r++)); do
    start=$EPOCHREALTIME
    "$@" >/dev/null
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

count_find() { find "$TREE" -type f | wc -l; }
cat_big() { cat "$BIG" >/dev/null; }

echo "results (checked once):"
echo "  TEST-FolderSize: $(ask TEST-FolderSize "$TREE" 1 | tr '\n' ' ')  du -sb: $(du -sb "$TREE" | cut -f1)"
echo "  TEST-CountFiles: $(ask TEST-CountFiles "$TREE" '*' 1 0 '' | tr '\n' ' ')  find: $(count_find)"
echo "  TEST-FileCRC:    $(ask TEST-FileCRC "$BIG" | tr '\n' ' ')  cksum: $(cksum <"$BIG" | cut -d' ' -f1)"
echo

fs=$(best_of ask TEST-FolderSize "$TREE" 1)
du=$(best_of du -sb "$TREE")
cf=$(best_of ask TEST-CountFiles "$TREE" '*' 1 0 '')
fi=$(best_of count_find)
crc=$(best_of ask TEST-FileCRC "$BIG")
ck=$(best_of cksum "$BIG")
ct=$(best_of cat_big)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "best of $ROUNDS runs, seconds (the agent's time includes one request round trip):"
printf '  %-38s %8s   %-26s %8s   %s\n' "agent" "time" "reference" "time" "agent/reference"
printf '  %-38s %8s   %-26s %8s   %s\n' "TEST-FolderSize, sub-folders" "$fs" "du -sb" "$du" "$(ratio "$fs" "$du")"
printf '  %-38s %8s   %-26s %8s   %s\n' "TEST-CountFiles, sub-folders, mode 0" "$cf" "find -type f | wc -l" "$fi" "$(ratio "$cf" "$fi")"
printf '  %-38s %8s   %-26s %8s   %s\n' "TEST-FileCRC, 1 GiB" "$crc" "cksum" "$ck" "$(ratio "$crc" "$ck")"
printf '  %-38s %8s   %-26s %8s   %s\n' "" "" "cat > /dev/null" "$ct" "$(ratio "$crc" "$ct")"
