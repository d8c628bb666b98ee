#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the agent and the client twice, in two build folders of different
# names and depths, and checks that the binaries are byte for byte the same,
# debug information and build-id included.
#   tools/check-reproducible.sh [BUILD_TYPE]   (default RelWithDebInfo)
# REPRO_BUILD (default build-repro) is the prefix of the two folders.
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-RelWithDebInfo}
prefix=${REPRO_BUILD:-build-repro}
first=$prefix-a
second=$prefix-b/nested
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

for dir in "$first" "$second"; do
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DOXA_WERROR=ON \
    -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs" --target oxa oxaq >/dev/null
done

status=0
for bin in src/oxa tools/oxaq/oxaq; do
  if cmp -s "$first/$bin" "$second/$bin"; then
    id=$(readelf -n "$first/$bin" | sed -n 's/.*Build ID: //p')
    echo "reproducible: $bin ($type, build-id $id)"
  else
    echo "NOT reproducible: $bin differs between $first and $second" >&2
    cmp "$first/$bin" "$second/$bin" >&2 || true
    status=1
  fi
  # Neither folder's name may be left in the binary.
  for dir in "$first" "$second"; do
    if grep -q -F "$(realpath "$dir")" "$dir/$bin" || grep -q -F "$(pwd)" "$dir/$bin"; then
      echo "$dir/$bin holds a build-tree path" >&2
      status=1
    fi
  done
done
exit $status
