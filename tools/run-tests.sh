#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds everything and runs the whole test suite. Missing build dependencies
# are installed through apt when run as root; otherwise the apt-get line is
# printed and the script ends with exit code 1.
set -eu
cd "$(dirname "$0")/.."
. tools/need-packages.sh
need_packages cmake ninja-build g++ pkg-config libgtest-dev libssl-dev zlib1g-dev nettle-dev \
  procps
BUILD=${BUILD:-build}
# shellcheck disable=SC2086 # CMAKE_ARGS holds extra configure options, one word each
cmake -S . -B "$BUILD" -G Ninja -DOXA_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$BUILD"
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 300
