#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the agent and runs it in the foreground with a demo configuration.
# The configuration, a generated password and the logs live in a scratch
# folder (default ./demo, or $OXA_DEMO_DIR); Ctrl-C stops the agent. Missing
# build dependencies are installed through apt when run as root; otherwise
# the apt-get line is printed and the script ends with exit code 1.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
. tools/need-packages.sh
need_packages cmake ninja-build g++ procps
BUILD=${BUILD:-build-demo}
# A build folder made before keeps its own options, its tests among them.
[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S . -B "$BUILD" -G Ninja -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target oxa oxaq

dir=${OXA_DEMO_DIR:-$top/demo}
# The agent's temporary folder holds the scripts it runs: its own alone.
mkdir -p "$dir/tmp"
chmod 0700 "$dir/tmp"
dir=$(cd "$dir" && pwd)
case $BUILD in /*) build=$BUILD ;; *) build=$top/$BUILD ;; esac
oxa="$build/src/oxa"
oxaq="$build/tools/oxaq/oxaq"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ ! -f "$dir/oxa.cfg" ]; then
  umask 077
  head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$dir/password"
  port=1055
  while ! port_free "$port"; do port=$((port + 1)); done
  sed -e "s|^password=.*|password=$(cat "$dir/password")|" \
      -e "s|^port=.*|port=$port|" \
      -e "s|^oxapath=.*|oxapath=$oxa|" \
      -e "s|^pidfile=.*|pidfile=|" \
      -e "s|^tmpdir=.*|tmpdir=$dir/tmp|" \
      -e "s|^oklogfile=.*|oklogfile=oxa-ok.log|" \
      -e "s|^badlogfile=.*|badlogfile=oxa-bad.log|" \
      -e "s|^verboselogfile=.*|verboselogfile=oxa-verbose.log|" \
      -e "s|^logsuccess=.*|logsuccess=1|" \
      etc/oxa.cfg > "$dir/oxa.cfg"
  echo "Wrote a demo configuration to $dir/oxa.cfg"
  echo "Generated password (also in $dir/password): $(cat "$dir/password")"
fi
# The agent and its scripts from this checkout, also if it moved since the first start.
sed -i -e "s|^oxapath=.*|oxapath=$oxa|" \
    -e "s|^proccntscript=.*|proccntscript=$top/scripts/proccnt.sh|" \
    -e "s|^proclistscript=.*|proclistscript=$top/scripts/proclist.sh|" \
    -e "s|^cpuusagescript=.*|cpuusagescript=$top/scripts/cpuusage.sh|" "$dir/oxa.cfg"
# A port line that the agent rewrote ends in CR LF.
port=$(sed -n 's/^port=//p' "$dir/oxa.cfg" | head -n1 | tr -d '\r')
if ! port_free "$port"; then
  echo "Port $port is in use; edit port= in $dir/oxa.cfg" >&2
  exit 1
fi

echo
echo "Try, in another terminal:"
echo "  OXA_PASSWORD=\$(cat $dir/password) $oxaq -p $port GetInfo"
echo
# The agent keeps its memory of used session keys in its working folder.
cd "$dir"
exec "$oxa" -i -v "$dir/oxa.cfg"
