#!/bin/sh
# proclist.sh: lists the running processes, one a line: the name (as
# proccnt.sh counts it), the process id, the user, the processor share in
# percent, the virtual size in kilobytes and the command line, cut so that a
# line stays below 500 bytes. Zombies and the processes of this script itself
# are left out.
LC_ALL=C
export LC_ALL
ps -A -o pid= -o ppid= -o s= -o user= -o pcpu= -o vsz= -o comm= |
  OXA_SELF=$$ awk '
  # The text after the first n fields of s.
  function rest(s, n,    i) {
    for (i = 0; i < n; i++) sub(/^[ \t]*[^ \t]+/, "", s)
    sub(/^[ \t]+/, "", s)
    return s
  }
  # 1 when process p descends from this script.
  function ours(p,    depth) {
    for (depth = 0; depth < 64 && p != "" && p != "0"; depth++) {
      if (p == self) return 1
      p = parent[p]
    }
    return 0
  }
  BEGIN {
    self = ENVIRON["OXA_SELF"]
    while (("ps -A -o pid= -o args=" | getline line) > 0) {
      split(line, f, " ")
      args[f[1]] = rest(line, 1)
    }
  }
  {
    n++
    pid[n] = $1; parent[$1] = $2; state[n] = $3
    user[n] = $4; cpu[n] = $5; vsz[n] = $6; comm[n] = rest($0, 6)
  }
  END {
    for (i = 1; i <= n; i++) {
      if (state[i] == "Z" || state[i] == "X" || ours(pid[i])) continue
      line = sprintf("%-16s %7s %-10s %5s %9s %s", comm[i], pid[i], user[i], cpu[i], vsz[i],
                     args[pid[i]])
      print substr(line, 1, 499)
    }
  }'
