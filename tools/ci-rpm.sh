#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the RPM package beside the Debian one and checks it without an RPM
# host: its file list and scriptlets as rpm reads them, then an installation
# into a scratch root that holds just the tools the scriptlets call, so that
# they make the account, the folders and the configuration there for real;
# the agent then runs once from that root (as its account, chrooted) and
# answers the installed oxaq, and an erase runs the remaining scriptlets.
# Run as root. Nothing outside the build folder and the scratch root changes.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-deb}

CHECK_NAME=ci-rpm
. tools/ci-checks.sh

[ "$(id -u)" = 0 ] || fail "must run as root (it installs into a chroot)"

. tools/need-packages.sh
need_packages cmake ninja-build g++ rpm shellcheck passwd util-linux

root=$(mktemp -d "${TMPDIR:-/tmp}/oxa-rpm-root-XXXXXX")
# The agent's account must pass through the root's own folder.
chmod 0755 "$root"
agent=
cleanup() {
  local rc=$?
  if [ -n "$agent" ]; then
    kill "$agent" 2>/dev/null || true
    wait "$agent" 2>/dev/null || true
  fi
  rm -rf "$root"
  exit "$rc"
}
trap cleanup EXIT

say "building the package in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOXA_WERROR=ON -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" >/dev/null
rm -f "$BUILD"/oxa-*.rpm
(cd "$BUILD" && cpack -G RPM >/dev/null)
rpms=("$BUILD"/oxa-*.rpm)
pkg=${rpms[0]}

# The same layout as the Debian package, without the lintian overrides and
# without the system's own folders.
expected='/etc/default/oxa
/etc/logrotate.d/oxa
/etc/oxa
/etc/oxa/oxa.cfg.sample
/usr/bin/oxaq
/usr/lib/systemd/system/oxa.service
/usr/libexec/oxa
/usr/libexec/oxa/cpuusage.sh
/usr/libexec/oxa/proccnt.sh
/usr/libexec/oxa/proclist.sh
/usr/sbin/oxa
/usr/share/doc/oxa
/usr/share/doc/oxa/README.md.gz
/usr/share/doc/oxa/changelog.gz
/usr/share/doc/oxa/copyright
/usr/share/doc/oxa/examples
/usr/share/doc/oxa/examples/oxa.cfg
/usr/share/man/man1/oxaq.1.gz
/usr/share/man/man5/oxa.cfg.5.gz
/usr/share/man/man7/oxa-commands.7.gz
/usr/share/man/man8/oxa.8.gz
/usr/share/oxa
/usr/share/oxa/run-as-root.conf'
# rpm adds the build-id links of the binaries itself.
files=$(rpm -qlp "$pkg" | grep -v '^/usr/lib/\.build-id' | sort)
if [ "$files" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$files") >&2 || true
  fail "$pkg holds other files than expected"
fi
say "ok: $pkg holds the expected files"
check "the configuration files are marked %config" \
  test "$(rpm -qp --configfiles "$pkg" | sort | tr '\n' ' ')" = \
  "/etc/default/oxa /etc/logrotate.d/oxa /etc/oxa/oxa.cfg.sample "

scripts=$(rpm -qp --scripts "$pkg")
check "%pre makes the account" grep -q 'useradd --system' <<<"$scripts"
check "%post makes the configuration when missing" grep -q '^make_config$' <<<"$scripts"
for tag in PREIN POSTIN PREUN POSTUN; do
  body=$(rpm -qp --qf "%{$tag}" "$pkg")
  check "the $tag scriptlet is clean under shellcheck" \
    shellcheck -s sh - <<<"$body"
done

# The scratch root: the scriptlets' tools with their libraries, the device
# files they read, and an account database with root and group adm.
copy_libs() {
  local lib
  for lib in $(ldd "$1" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    [ -e "$root$lib" ] || cp -L "$lib" "$root$lib"
  done
}
copy_tool() {
  local tool
  tool=$(command -v "$1")
  mkdir -p "$root$(dirname "$tool")"
  cp -L "$tool" "$root$tool"
  copy_libs "$tool"
}
for tool in sh getent groupadd useradd setpriv mkdir chown chmod stat head base64 tr mktemp \
  sed ln rm cat nologin; do
  copy_tool "$tool"
done
[ -e "$root/bin/sh" ] || { mkdir -p "$root/bin"; ln -s "$(command -v sh)" "$root/bin/sh"; }
mkdir -p "$root/dev" "$root/etc" "$root/tmp"
mknod -m 666 "$root/dev/null" c 1 3
mknod -m 444 "$root/dev/urandom" c 1 9
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nadm:x:4:\n' >"$root/etc/group"
printf 'root:*::0:99999:7:::\n' >"$root/etc/shadow"
printf 'root:*::\nadm:*::\n' >"$root/etc/gshadow"
chmod 0600 "$root/etc/shadow" "$root/etc/gshadow"

# rpm only warns when a scriptlet after %pre fails; here that is an error.
rpm_in_root() {
  rpm --root "$root" --nodeps "$@" >"$root/rpm.log" 2>&1 || fail "rpm $*: $(cat "$root/rpm.log")"
  if grep -E 'scriptlet failed|[Ww]arning: (missing|non-executable)' "$root/rpm.log" >&2; then
    fail "rpm $* ran a scriptlet that failed"
  fi
}
say "installing $pkg into $root"
rpm_in_root -i "$pkg"
in_root() { chroot "$root" "$@"; }
check "the account oxa has no login shell" \
  test "$(in_root getent passwd oxa | cut -d: -f6,7)" = /var/lib/oxa:/usr/sbin/nologin
owner_mode() { [ "$(in_root stat -c '%U:%G %a' "$1")" = "$2" ]; }
check "/etc/oxa/oxa.cfg is oxa:oxa 600" owner_mode /etc/oxa/oxa.cfg "oxa:oxa 600"
check "/etc/oxa is oxa:oxa 750" owner_mode /etc/oxa "oxa:oxa 750"
check "/var/log/oxa is oxa:adm 2750" owner_mode /var/log/oxa "oxa:adm 2750"
check "/var/lib/oxa is root:oxa 750" owner_mode /var/lib/oxa "root:oxa 750"
check "/var/lib/oxa/tmp is oxa:oxa 700" owner_mode /var/lib/oxa/tmp "oxa:oxa 700"
check "/var/lib/oxa/oxa.replay is oxa:oxa 600" owner_mode /var/lib/oxa/oxa.replay "oxa:oxa 600"
cfg=$root/etc/oxa/oxa.cfg
password=$(sed -n 's/^password=//p' "$cfg" | tail -n1)
check "a password was generated" test "${#password}" -ge 16
check "external programs are off" grep -qx 'external=0' "$cfg"
check "uploaded scripts are off" grep -qx 'shellscript=0' "$cfg"
cp -p "$cfg" "$root/cfg.before"
rpm_in_root -U --replacepkgs "$pkg"
check "a reinstallation keeps the configuration" cmp -s "$cfg" "$root/cfg.before"

# The libraries the installed binaries need, as the host has them.
copy_libs "$root/usr/sbin/oxa"

# Starts the agent on a random port; fails when it cannot listen there
# (another test on this host may hold the port on another address).
start_agent() {
  port=$((20000 + RANDOM % 20000))
  chroot "$root" setpriv --reuid=oxa --regid=oxa --clear-groups --bounding-set=-all \
    --no-new-privs -- /usr/sbin/oxa -i -p "$port" /etc/oxa/oxa.cfg >"$root/console.txt" 2>&1 &
  agent=$!
  for _ in $(seq 100); do
    grep -q Listening "$root/console.txt" 2>/dev/null && return 0
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.1
  done
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  agent=
  return 1
}
for _ in 1 2 3 4 5; do start_agent && break; done
[ -n "$agent" ] || fail "the agent did not start: $(cat "$root/console.txt")"
reply=$(OXA_PASSWORD=$password "$root/usr/bin/oxaq" -p "$port" -t 10 GetInfo 2>&1 || true)
check "the installed agent answers the installed oxaq" grep -qx 'AgentName=ZY Tervane' <<<"$reply"
kill "$agent"
wait "$agent" 2>/dev/null || true
agent=

rpm_in_root -e oxa
check "the erase removed the agent" test ! -e "$root/usr/sbin/oxa"
check "the erase kept the configuration" test -s "$cfg"
say "rpm package test passed"
