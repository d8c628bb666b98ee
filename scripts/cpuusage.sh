#!/bin/sh
# cpuusage.sh [SECONDS]: prints the share of processor time, in percent, that
# was busy (neither idle nor waiting for I/O) over SECONDS (default 1), as a
# number such as 12.5.
interval=${1:-1}
LC_ALL=C
export LC_ALL

if [ -r /proc/stat ]; then
  # Linux: the "cpu" line counts ticks of user, nice, system, idle, iowait,
  # irq, softirq and steal time since boot (guest time is already in user).
  sample() { awk '$1 == "cpu" { print $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $5 + $6; exit }' /proc/stat; }
  first=$(sample)
  sleep "$interval"
  second=$(sample)
  echo "$first $second" | awk '{
    total = $3 - $1; idle = $4 - $2
    if (total <= 0) { print "0.0"; exit }
    printf "%.1f\n", 100 * (total - idle) / total }'
else
  # Elsewhere vmstat's last report covers the interval; its "id" column is idle.
  vmstat "$interval" 2 | awk '
    /id/ { for (i = 1; i <= NF; i++) if ($i == "id") col = i; next }
    col && NF >= col { idle = $col }
    END { if (col == "") exit 1; printf "%.1f\n", 100 - idle }'
fi
