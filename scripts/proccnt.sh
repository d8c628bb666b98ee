#!/bin/sh
# proccnt.sh NAME: prints the number of running processes whose name is
# exactly NAME, the name that proclist.sh shows first. Zombies do not count,
# nor does this script with its own ps and awk.
#
# Linux keeps only the first 15 bytes of a process name, so a longer NAME is
# compared by those 15 bytes.
if [ $# -ne 1 ]; then
  echo "usage: proccnt.sh NAME" >&2
  exit 2
fi
LC_ALL=C
export LC_ALL
# The name travels through the environment: awk -v would expand backslashes.
ps -A -o pid= -o ppid= -o s= -o comm= | OXA_NAME=$1 OXA_SELF=$$ awk '
  BEGIN { name = ENVIRON["OXA_NAME"]; self = ENVIRON["OXA_SELF"]; count = 0
          short = length(name) > 15 ? substr(name, 1, 15) : "" }
  {
    if ($1 == self || $2 == self || $3 == "Z" || $3 == "X") next
    comm = $0
    sub(/^[ \t]*[^ \t]+[ \t]+[^ \t]+[ \t]+[^ \t]+[ \t]+/, "", comm)
    if (comm == name || (short != "" && comm == short)) count++
  }
  END { print count }'
