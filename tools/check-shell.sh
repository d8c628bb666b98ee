#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs shellcheck over every shell script: the tracked files whose first line
# names a shell or whose name ends in .sh, and the maintainer scripts and RPM
# scriptlets as the configure step writes them (they hold the shared setup
# functions) in the build folder BUILD (default build-deb). Every disable in a
# script carries its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-deb}

. tools/need-packages.sh
need_packages shellcheck cmake ninja-build

scripts=()
while IFS= read -r -d '' file; do
  case $file in
    # Templates: checked below as configured.
    packaging/*.in) continue ;;
    *.sh) scripts+=("$file") ;;
    *) if head -n1 "$file" | grep -Eq '^#!.*/(env +)?(ba|da)?sh( |$)'; then scripts+=("$file"); fi ;;
  esac
done < <(git ls-files -z)

# A configure step alone writes them, and renews them in a folder made earlier.
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake "$BUILD" >/dev/null
else
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DOXA_BUILD_TESTS=OFF \
    -DOXA_BUILD_BENCH=OFF >/dev/null
fi
for name in postinst prerm postrm rpm/pre rpm/post rpm/preun rpm/postun; do
  scripts+=("$BUILD/packaging/$name")
done

echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}"
echo "shellcheck: clean"
