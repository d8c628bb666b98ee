#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes the parts of man/oxa-commands.7 and README.md that come from the
# command reference (src/agent/command_reference.cpp) again, after a change
# to it. BUILD_DIR names the build folder (default: build).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake --build "$build" --target oxa-reference >/dev/null
ref=$build/tools/oxaq/oxa-reference

# splice FILE KIND: replaces the lines from the generated part's first line
# to its last with what oxa-reference KIND prints.
splice() {
  file=$1
  gen=$file.gen.$$
  "$ref" "$2" >"$gen"
  BEGIN_LINE=$(head -n 1 "$gen") END_LINE=$(tail -n 1 "$gen") GEN=$gen awk '
    $0 == ENVIRON["BEGIN_LINE"] { while ((getline line < ENVIRON["GEN"]) > 0) print line; skip = 1; found = 1; next }
    skip && $0 == ENVIRON["END_LINE"] { skip = 0; next }
    !skip { print }
    END { if (!found) exit 1 }' "$file" >"$file.new.$$" || {
    rm -f "$gen" "$file.new.$$"
    echo "update-reference: no generated part in $file" >&2
    exit 1
  }
  rm -f "$gen"
  mv "$file.new.$$" "$file"
}

splice "$top/man/oxa-commands.7" man
splice "$top/README.md" readme
