#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# cpuusage.sh [SECONDS]: prints the share of processor time, in percent, that
# was busy (neither idle nor waiting for I/O), as a number such as 12.5.
#
# Without SECONDS, on Linux, the answer comes at once when the previous call
# was at least a second and at most 10 minutes ago: it covers the time since
# that call, so that a server polling every minute gets the average over its
# own interval. Otherwise, and always with SECONDS, the script samples that
# many seconds (default 1). Each call leaves its last reading in
# $TMPDIR/oxa-cpuusage.UID (the agent's temporary folder; /tmp without
# TMPDIR), written to a new file and renamed into place, so that a call
# running beside others reads a whole reading or none; calls at the same time
# may answer for the same interval. OXA_PROC_DIR (default /proc) is for tests.
interval=${1:-1}
LC_ALL=C
export LC_ALL
proc=${OXA_PROC_DIR:-/proc}

if [ -r "$proc/stat" ] && [ -r "$proc/uptime" ]; then
  # A reading: seconds since boot, then the ticks of all and of idle time
  # (idle and iowait) since boot. The "cpu" line counts user, nice, system,
  # idle, iowait, irq, softirq and steal time (guest time is already in user).
  reading() {
    awk 'FILENAME ~ /uptime$/ && FNR == 1 { up = $1; next }
         FILENAME ~ /stat$/ && $1 == "cpu" {
           print up, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $5 + $6; exit }' \
      "$proc/uptime" "$proc/stat"
  }
  # usage EARLIER LATER MIN MAX: the busy share between two readings; fails
  # unless they lie MIN to MAX seconds apart (a reboot makes them negative).
  usage() {
    echo "$1 $2" | awk -v min="$3" -v max="$4" '
      NF != 6 { exit 1 }
      {
        elapsed = $4 - $1; total = $5 - $2; idle = $6 - $3
        if (elapsed < min || elapsed > max || total < 0 || idle < 0) exit 1
        if (total == 0) { print "0.0"; exit }
        printf "%.1f\n", 100 * (total - idle) / total
      }'
  }
  # Everything the agent reads goes to one file with the answer, so the
  # reading's upkeep says nothing and, on a host that lacks a tool it uses,
  # merely makes every call sample.
  uid=$(id -u 2>/dev/null)
  state=${TMPDIR:-/tmp}/oxa-cpuusage.$uid
  # A reading of another account (in a shared /tmp, say) is never trusted.
  previous() {
    [ -n "$uid" ] && [ -f "$state" ] &&
      [ -n "$(find "$state" -user "$uid" 2>/dev/null)" ] &&
      read -r line <"$state" 2>/dev/null && echo "$line"
  }
  save() {
    [ -n "$uid" ] || return 0
    tmp=$(mktemp "$state.XXXXXX" 2>/dev/null) || return 0
    if echo "$1" >"$tmp" && mv -f "$tmp" "$state" 2>/dev/null; then return 0; fi
    rm -f "$tmp" 2>/dev/null
  }

  now=$(reading)
  if [ -z "${1:-}" ] && earlier=$(previous) && usage "$earlier" "$now" 1 600; then
    save "$now"
    exit 0
  fi
  sleep "$interval"
  later=$(reading)
  usage "$now" "$later" 0 999999999
  save "$later"
else
  # Elsewhere vmstat's last report covers the interval; its "id" column is idle.
  vmstat "$interval" 2 | awk '
    /id/ { for (i = 1; i <= NF; i++) if ($i == "id") col = i; next }
    col && NF >= col { idle = $col }
    END { if (col == "") exit 1; printf "%.1f\n", 100 - idle }'
fi
