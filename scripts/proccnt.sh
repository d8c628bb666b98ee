#!/bin/sh
# proccnt.sh NAME: prints the number of running processes whose name is
# exactly NAME, the name that proclist.sh shows first. Zombies do not count,
# nor do this script and the commands it runs.
#
# Linux may keep only the first 15 bytes of a name, so a longer NAME also
# matches a process whose name is those 15 bytes.
if [ $# -ne 1 ]; then
  echo "usage: proccnt.sh NAME" >&2
  exit 2
fi
LC_ALL=C
export LC_ALL

# 0 when the listing on standard input shows this script, as any whole
# listing does.
complete() {
  awk -v self=$$ '$1 == self { found = 1 } END { exit !found }'
}

# One line "pid ppid state name" per process. A ps that fails or stops part
# way would leave processes out, and a count too low raises a false alarm.
processes() {
  if command -v ps >/dev/null 2>&1; then
    for attempt in 1 2 3; do
      listing=$(ps -A -o pid= -o ppid= -o s= -o comm= 2>/dev/null) &&
        printf '%s\n' "$listing" | complete && {
        printf '%s\n' "$listing"
        return 0
      }
    done
  fi
  if [ -r /proc/self/stat ]; then
    # A Linux host without a working ps: /proc/PID/stat reads
    # "pid (name) state ppid ...", and the name itself may hold blanks and
    # parentheses.
    cat /proc/[0-9]*/stat 2>/dev/null | awk '{
      l = index($0, "("); r = length($0)
      while (r > l && substr($0, r, 1) != ")") r--
      split(substr($0, r + 2), f, " ")
      print $1, f[2], f[1], substr($0, l + 1, r - l - 1) }'
    return 0
  fi
  return 1
}

# Without a listing there is no count: printing none makes it a script error.
listing=$(processes) || {
  echo "proccnt.sh: cannot list the processes" >&2
  exit 1
}

# The name travels through the environment: awk -v would expand backslashes.
printf '%s\n' "$listing" | OXA_NAME=$1 OXA_SELF=$$ awk '
  # 1 when process p descends from this script.
  function ours(p,    depth) {
    for (depth = 0; depth < 64 && p != "" && p != "0"; depth++) {
      if (p == self) return 1
      p = parent[p]
    }
    return 0
  }
  BEGIN {
    name = ENVIRON["OXA_NAME"]; self = ENVIRON["OXA_SELF"]
    short = length(name) > 15 ? substr(name, 1, 15) : ""
  }
  {
    n++; pid[n] = $1; parent[$1] = $2; state[n] = $3
    comm[n] = $0
    sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]/, "", comm[n])
  }
  END {
    count = 0
    for (i = 1; i <= n; i++) {
      if (state[i] == "Z" || state[i] == "X" || ours(pid[i])) continue
      if (comm[i] == name || (short != "" && comm[i] == short)) count++
    }
    print count
  }'
