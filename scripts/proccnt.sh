#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# proccnt.sh NAME: prints the number of running processes whose name is
# exactly NAME, the name that proclist.sh shows first. Zombies do not count,
# nor do this script and the commands it runs.
#
# Linux keeps only the first 15 bytes of a name. A longer NAME therefore
# counts a process whose short name is those 15 bytes only when its whole
# name is NAME: the base name of the first word of its command line, or else
# of its executable, that begins with the short name. Where neither can be
# read, the short name alone decides.
if [ $# -ne 1 ]; then
  echo "usage: proccnt.sh NAME" >&2
  exit 2
fi
LC_ALL=C
export LC_ALL

# 0 when the listing on standard input shows this script, as any whole
# listing does.
shows_self() {
  awk -v self=$$ '$1 == self { found = 1 } END { exit !found }'
}

# One line "pid ppid state name" per process. A ps that fails or stops part
# way would leave processes out, and a count too low raises a false alarm.
processes() {
  if command -v ps >/dev/null 2>&1; then
    for _ in 1 2 3; do
      listing=$(ps -A -o pid= -o ppid= -o s= -o comm= 2>/dev/null) &&
        printf '%s\n' "$listing" | shows_self && {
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

# Lines "pid<TAB>executable<TAB>word<TAB>word..." for the process ids given,
# the words being those of the command line; empty fields where they cannot
# be read.
whole_names() {
  if command -v readlink >/dev/null 2>&1; then
    has_readlink=1
  else
    has_readlink=
  fi
  for pid in "$@"; do
    exe=
    [ -n "$has_readlink" ] && exe=$(readlink "/proc/$pid/exe" 2>/dev/null)
    printf '%s\t%s\t' "$pid" "$exe"
    # The words of the command line are separated by NUL bytes.
    { tr '\000\t\n' '\t  ' <"/proc/$pid/cmdline"; } 2>/dev/null
    echo
  done
}

# Without a listing there is no count: printing none makes it a script error.
listing=$(processes) || {
  echo "proccnt.sh: cannot list the processes" >&2
  exit 1
}

# The ids of the processes whose name is NAME, or for a long NAME, whose
# short name is its first 15 bytes. The name travels through the
# environment: awk -v would expand backslashes.
candidates=$(printf '%s\n' "$listing" | OXA_NAME=$1 OXA_SELF=$$ awk '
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
    short = length(name) > 15 ? substr(name, 1, 15) : name
  }
  {
    n++; pid[n] = $1; parent[$1] = $2; state[n] = $3
    comm[n] = $0
    sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]/, "", comm[n])
  }
  END {
    for (i = 1; i <= n; i++) {
      if (state[i] == "Z" || state[i] == "X" || ours(pid[i])) continue
      if (comm[i] == short) print pid[i]
    }
  }')

# Long as awk counts it, in bytes, like the short name above.
if ! OXA_NAME=$1 awk 'BEGIN { exit length(ENVIRON["OXA_NAME"]) > 15 ? 0 : 1 }'; then
  printf '%s\n' "$candidates" | awk 'NF { count++ } END { print count + 0 }'
  exit 0
fi

# shellcheck disable=SC2086 # the pids are words, one each
whole_names $candidates | OXA_NAME=$1 awk -F '\t' '
  function base(path) {
    sub(/.*\//, "", path)
    return path
  }
  BEGIN { name = ENVIRON["OXA_NAME"]; short = substr(name, 1, 15) }
  {
    whole = ""
    for (i = 3; i <= NF && whole == ""; i++) {
      if (index(base($i), short) == 1) whole = base($i)
    }
    exe = $2
    sub(/ \(deleted\)$/, "", exe)
    if (whole == "" && index(base(exe), short) == 1) whole = base(exe)
    if (whole == "" || whole == name) count++
  }
  END { print count + 0 }'
