# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Sourced by the benchmark scripts: checks the binaries in $BUILD, makes the
# scratch folder $SCRATCH (removed at exit, with the agent), and defines
# start_agent, which runs the agent in the foreground on a loopback port with
# the configuration lines given as arguments added.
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
  # Under set -e a failing wait (the agent ends by the signal) would skip the rm.
  if [ -n "$AGENT_PID" ]; then
    kill "$AGENT_PID" 2>/dev/null || true
    wait "$AGENT_PID" 2>/dev/null || true
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

start_agent() {
  # A random loopback port: the agent's own start-up check reports a taken one.
  PORT=$(( (RANDOM % 20000) + 30000 ))
  export OXA_PASSWORD=bench-secret
  {
    printf '%s\n' "password=$OXA_PASSWORD" "port=$PORT" "host=127.0.0.1" "oxapath=$OXA" \
      "tmpdir=$SCRATCH" "pidfile=$SCRATCH/oxa.pid" "timeout=600000" "$@"
  } >"$SCRATCH/oxa.cfg"
  "$OXA" -i "$SCRATCH/oxa.cfg" >"$SCRATCH/console.txt" 2>&1 &
  AGENT_PID=$!
  for _ in $(seq 100); do
    grep -q "Listening" "$SCRATCH/console.txt" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "Listening" "$SCRATCH/console.txt" || { cat "$SCRATCH/console.txt" >&2; exit 1; }
}
