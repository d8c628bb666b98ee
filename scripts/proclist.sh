#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# proclist.sh: lists the running processes, one a line: the name (as
# proccnt.sh counts it), the process id, the user, the processor share in
# percent ("-" where unknown), the virtual size in kilobytes and the command
# line, cut so that a line stays below 500 bytes. Zombies, this script and
# the commands it runs are left out.
LC_ALL=C
export LC_ALL

# One record per process, fields separated by tabs:
# pid, ppid, state, user, cpu, vsz, name, command line.
from_ps() {
  # A name may hold blanks, so it comes last; the command lines come from a
  # second listing, joined by process id. A ps that fails or stops part way
  # would leave processes out; a whole listing shows this script.
  names=$(ps -A -o pid= -o ppid= -o s= -o user= -o pcpu= -o vsz= -o comm= 2>/dev/null) || return 1
  printf '%s\n' "$names" | awk -v self=$$ '$1 == self { found = 1 } END { exit !found }' ||
    return 1
  cmdlines=$(ps -A -o pid= -o args= 2>/dev/null) || return 1
  printf '%s\n--\n%s\n' "$cmdlines" "$names" | awk '
    function rest(s, n,    i) {
      for (i = 0; i < n; i++) sub(/^[ \t]*[^ \t]+/, "", s)
      sub(/^[ \t]+/, "", s)
      return s
    }
    !names { if ($0 == "--") names = 1; else args[$1] = substr(rest($0, 1), 1, 499); next }
    { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", $1, $2, $3, $4, $5, $6, rest($0, 6), args[$1] }'
}

# A Linux host without a working ps: the same from /proc.
from_proc() {
  for d in /proc/[0-9]*; do
    read -r stat 2>/dev/null < "$d/stat" || continue
    uid=
    while read -r key value rest; do
      if [ "$key" = "Uid:" ]; then uid=$value; break; fi
    done 2>/dev/null < "$d/status"
    args=$(tr '\000\t' '  ' 2>/dev/null < "$d/cmdline")
    printf '%s\t%s\t%s\n' "$stat" "$uid" "$args"
  done | awk -F '\t' '
    BEGIN {
      while ((getline line < "/etc/passwd") > 0) {
        split(line, p, ":")
        if (!(p[3] in user)) user[p[3]] = p[1]
      }
    }
    {
      # "pid (name) state ppid ...": the virtual size in bytes is field 23.
      l = index($1, "("); r = length($1)
      while (r > l && substr($1, r, 1) != ")") r--
      split(substr($1, r + 2), f, " ")
      split($1, head, " ")
      u = ($2 in user) ? user[$2] : $2
      name = substr($1, l + 1, r - l - 1)
      args = substr($3, 1, 499)
      sub(/ +$/, "", args)
      # Kernel threads have no command line; ps shows their name in brackets.
      if (args == "") args = "[" name "]"
      printf "%s\t%s\t%s\t%s\t-\t%d\t%s\t%s\n", head[1], f[2], f[1], u, f[21] / 1024, name, args
    }'
}

records() {
  if command -v ps >/dev/null 2>&1; then
    for _ in 1 2 3; do
      from_ps && return 0
    done
  fi
  if [ -r /proc/self/stat ]; then
    from_proc
    return 0
  fi
  echo "proclist.sh: cannot list the processes" >&2
  return 1
}

records | OXA_SELF=$$ awk -F '\t' '
  # 1 when process p descends from this script.
  function ours(p,    depth) {
    for (depth = 0; depth < 64 && p != "" && p != "0"; depth++) {
      if (p == self) return 1
      p = parent[p]
    }
    return 0
  }
  BEGIN { self = ENVIRON["OXA_SELF"] }
  { n++; line[n] = $0; pid[n] = $1; parent[$1] = $2; state[n] = $3 }
  END {
    for (i = 1; i <= n; i++) {
      if (state[i] == "Z" || state[i] == "X" || ours(pid[i])) continue
      split(line[i], f, "\t")
      # Some awks build a formatted text in a buffer of 8 KiB only, and a
      # command line may be far longer.
      f[7] = substr(f[7], 1, 64); f[8] = substr(f[8], 1, 499)
      out = sprintf("%-16s %7s %-10s %5s %9s %s", f[7], f[1], f[4], f[5], f[6], f[8])
      print substr(out, 1, 499)
    }
  }'
