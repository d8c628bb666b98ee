#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package, installs it on this machine, runs the installed
# agent the way its systemd unit does (as the unit's account, with no
# capabilities, from the unit's own command line), queries it with the
# installed oxaq, reloads it through the unit's reload commands, rotates its
# logs, stops it, runs it once more as root through the packaged drop-in, and
# purges the package, checking that nothing of it but the system account is
# left. Before installing, lintian checks the package and systemd-analyze the
# unit's exposure. Run as root on Debian. The machine is left as it was
# found, apart from the tools this script installs with apt-get; an oxa
# package that this script did not install is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build-deb}

unit=/usr/lib/systemd/system/oxa.service
root_dropin=/usr/share/oxa/run-as-root.conf
cfg=/etc/oxa/oxa.cfg
marker=/etc/oxa/.installed-by-ci-package

CHECK_NAME=ci-package
. tools/ci-checks.sh

[ "$(id -u)" = 0 ] || fail "must run as root (it installs and purges a package)"

. tools/need-packages.sh
need_packages cmake ninja-build g++ dpkg-dev file adduser procps logrotate man-db lintian systemd

work=$(mktemp -d)
installed=0
# Set once this script has made the account, which a purge keeps.
account_made=0
statoverride_made=0
# The highest exposure score of the unit, in tenths, that systemd-analyze may give.
max_exposure=45

# Everything the package may create, one line per path, user or unit link.
snapshot() {
  local p
  {
    getent passwd oxa || true
    getent group oxa || true
    for p in /etc/oxa /etc/default/oxa /etc/logrotate.d/oxa /var/log/oxa /var/lib/oxa /run/oxa \
      /usr/sbin/oxa /usr/bin/oxaq /usr/libexec/oxa /usr/share/oxa "$unit"; do
      if [ -e "$p" ] || [ -L "$p" ]; then find "$p" -printf '%p %u %g %m\n'; fi
    done
    find /etc/systemd /var/lib/systemd -name '*oxa*' 2>/dev/null || true
  } | sort
}

agent_pid() {
  local pid
  pid=$(cat /run/oxa/oxa.pid 2>/dev/null) || return 1
  [ -n "$pid" ] && [ -d "/proc/$pid" ] && echo "$pid"
}

# Waits, a bounded number of tenths of a second, for a command to succeed.
wait_for() {
  local tries=$1
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

gone() { ! [ -d "/proc/$1" ]; }

# The purge keeps the system account; this script removes the one it made.
remove_account() {
  [ "$account_made" = 1 ] || return 0
  if getent passwd oxa >/dev/null; then userdel oxa; fi
  if getent group oxa >/dev/null; then groupdel oxa; fi
  account_made=0
}

# The agent's stop as systemd does it: SIGTERM, then the pid file and the
# runtime folder go.
stop_agent() {
  local pid
  if pid=$(agent_pid); then
    kill -TERM "$pid"
    wait_for 100 gone "$pid" || fail "agent $pid did not end on SIGTERM"
  fi
  rm -f /run/oxa/oxa.pid
  rm -rf /run/oxa
}

cleanup() {
  local rc=$?
  if [ "$statoverride_made" = 1 ]; then dpkg-statoverride --remove /var/log/oxa || true; fi
  if [ "$installed" = 1 ]; then
    stop_agent || true
    rm -f "$marker"
    dpkg --purge oxa >/dev/null 2>&1 || true
  fi
  remove_account || true
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

# shellcheck disable=SC2016 # a dpkg-query format, not a shell expansion
status=$(dpkg-query -W -f='${db:Status-Abbrev}' oxa 2>/dev/null || true)
if [ -n "$status" ] && [ "$status" != "un " ]; then
  [ -e "$marker" ] || fail "an oxa package that this script did not install is here; left alone"
  say "purging the oxa package left by an earlier run"
  rm -f "$marker"
  dpkg --purge oxa >/dev/null
fi
before=$(snapshot)
getent passwd oxa >/dev/null || account_made=1

say "man pages"
for page in man/*.[1-8]; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done

say "building the package in $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOXA_WERROR=ON -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" >/dev/null
# The fault hook belongs to the tests' own agent; the packaged one lacks it.
! grep -q OXA_FAULT_TRIGGER "$BUILD/src/oxa" || fail "$BUILD/src/oxa holds the tests' fault hook"
rm -f "$BUILD"/oxa_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
debs=("$BUILD"/oxa_*.deb)
deb=${debs[0]}
contents=$(dpkg-deb -c "$deb")
for f in ./usr/sbin/oxa ./usr/bin/oxaq ./usr/libexec/oxa/proccnt.sh ./usr/share/man/man8/oxa.8.gz \
  ./usr/share/man/man1/oxaq.1.gz ./usr/share/man/man5/oxa.cfg.5.gz ./etc/oxa/oxa.cfg.sample \
  ./usr/lib/systemd/system/oxa.service ./etc/logrotate.d/oxa ./etc/default/oxa \
  ./usr/share/doc/oxa/copyright ./usr/share/doc/oxa/changelog.gz ./usr/share/doc/oxa/README.md.gz \
  ./usr/share/doc/oxa/examples/oxa.cfg ./usr/share/lintian/overrides/oxa; do
  grep -q " $f\$" <<<"$contents" || fail "$deb lacks $f"
done
say "ok: $deb holds the programs, scripts, man pages, unit, samples and documents"

# Every tag, down to the pedantic ones, is fixed or overridden with a reason.
# A tag fails the run at its end, so that the installation is checked too.
say "lintian --pedantic"
lintian_ok=1
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" >"$work/lintian" 2>&1 ||
  lintian_ok=0
grep -v '^running with root privileges' "$work/lintian" || true

staged_unit=$BUILD/packaging/oxa.service
exposure=$(systemd-analyze security --offline=true "$staged_unit" 2>&1 |
  sed -n 's/.*Overall exposure level for oxa.service: \([0-9.]*\).*/\1/p')
say "systemd-analyze security: exposure $exposure (at most $((max_exposure / 10)).$((max_exposure % 10)))"
check "the unit's exposure is at most $((max_exposure / 10)).$((max_exposure % 10))" \
  systemd-analyze security --offline=true --threshold="$max_exposure" "$staged_unit" >/dev/null 2>&1
# As root the commands the server runs get root's capabilities and devices back.
dropin_root=$work/root
mkdir -p "$dropin_root/etc/systemd/system/oxa.service.d"
cp "$staged_unit" "$dropin_root/etc/systemd/system/"
cp packaging/run-as-root.conf "$dropin_root/etc/systemd/system/oxa.service.d/"
root_exposure=$(systemd-analyze security --offline=true --root="$dropin_root" oxa.service 2>&1)
check "run-as-root.conf gives back the capabilities" \
  grep -Eq '✗ CapabilityBoundingSet=~CAP_\(DAC_' <<<"$root_exposure"
check "run-as-root.conf gives back the devices" grep -q '✗ PrivateDevices=' <<<"$root_exposure"

say "installing $deb"
installed=1
dpkg -i "$deb"
: >"$marker"

if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify accepts the unit" systemd-analyze verify "$unit"
fi

owner_mode() { [ "$(stat -c '%U:%G %a' "$1")" = "$2" ]; }
check "system account oxa" test "$(getent passwd oxa | cut -d: -f7)" = /usr/sbin/nologin
check "$cfg is oxa:oxa 600" owner_mode "$cfg" "oxa:oxa 600"
check "/etc/oxa is oxa:oxa 750" owner_mode /etc/oxa "oxa:oxa 750"
check "/var/log/oxa is oxa:adm 2750" owner_mode /var/log/oxa "oxa:adm 2750"
check "/var/lib/oxa is root:oxa 750" owner_mode /var/lib/oxa "root:oxa 750"
check "/var/lib/oxa/tmp is oxa:oxa 700" owner_mode /var/lib/oxa/tmp "oxa:oxa 700"
password=$(sed -n 's/^password=//p' "$cfg" | tail -n1)
check "a password was generated" test "${#password}" -ge 16
config_checks() { setpriv --reuid=oxa --regid=oxa --clear-groups /usr/sbin/oxa --check "$cfg" >/dev/null; }
check "the packaged configuration passes --check" config_checks
# As the README's troubleshooting runs it: the account's own folders are no
# other user's.
root_check_quiet() { [ -z "$(/usr/sbin/oxa --check "$cfg" 2>&1)" ]; }
check "root's --check passes without a warning" root_check_quiet

# A free port for this run, handed over through the unit's environment file.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  port=$((20000 + RANDOM % 20000))
  while ! port_free "$port"; do port=$((port + 1)); done
  printf 'OXA_ARGS="-p %s"\n' "$port" >/etc/default/oxa
}

unit_key() { sed -n "s/^$2=//p" "$1" | tail -n1; }

# Runs ExecStart of the unit as User=, Group= and SupplementaryGroups= of the
# unit, or of the drop-in given as $1 where it sets them.
ids=()
args=
start_like_unit() {
  local dropin=${1:-} user group groups key value
  user=$(unit_key "$unit" User)
  group=$(unit_key "$unit" Group)
  groups=$(unit_key "$unit" SupplementaryGroups)
  if [ -n "$dropin" ]; then
    for key in User Group SupplementaryGroups; do
      grep -q "^$key=" "$dropin" || continue
      value=$(unit_key "$dropin" "$key")
      case $key in
        User) user=$value ;;
        Group) group=$value ;;
        SupplementaryGroups) groups=$value ;;
      esac
    done
  fi
  local envfile cmd workdir umask_value home
  envfile=$(unit_key "$unit" EnvironmentFile)
  envfile=${envfile#-}
  # shellcheck disable=SC2016 # expanded by the inner shell, from the unit's file
  args=$(env -i sh -c 'set -a; [ -r "$1" ] && . "$1"; printf "%s" "${OXA_ARGS:-}"' sh "$envfile")
  cmd=$(unit_key "$unit" ExecStart)
  cmd=${cmd//\$\{OXA_ARGS\}/$args}
  cmd=${cmd//\$OXA_ARGS/$args}
  [[ $cmd != *'$'* ]] || fail "ExecStart uses a variable this script does not know: $cmd"
  local -a argv
  read -r -a argv <<<"$cmd"
  workdir=$(unit_key "$unit" WorkingDirectory)
  workdir=${workdir#-}
  umask_value=$(unit_key "$unit" UMask)
  home=$(getent passwd "$user" | cut -d: -f6)
  ids=(--reuid="$user" --regid="$group")
  if [ -n "$groups" ]; then ids+=(--groups="${groups// /,}"); else ids+=(--clear-groups); fi
  if [ "$(unit_key "$unit" NoNewPrivileges)" = yes ]; then ids+=(--no-new-privs); fi
  # An empty CapabilityBoundingSet= takes every capability, also from root.
  local caps
  caps=$(unit_key "$unit" CapabilityBoundingSet)
  if [ -n "$dropin" ] && grep -q '^CapabilityBoundingSet=' "$dropin"; then
    caps=$(unit_key "$dropin" CapabilityBoundingSet)
  fi
  if [ -z "$caps" ] && grep -q '^CapabilityBoundingSet=' "$unit"; then ids+=(--bounding-set=-all); fi

  install -d -o "$user" -g "$group" -m 0755 "/run/$(unit_key "$unit" RuntimeDirectory)"
  say "starting as $user: ${argv[*]}"
  (cd "$workdir" && umask "$umask_value" &&
    exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
      HOME="$home" USER="$user" LOGNAME="$user" OXA_ARGS="$args" \
      setpriv "${ids[@]}" -- "${argv[@]}") >"$work/start.log" 2>&1 || {
    # Other tests on this host may hold the port on another address.
    if grep -q 'TCP listen error' "$work/start.log"; then return 2; fi
    fail "ExecStart failed: $(cat "$work/start.log")"
  }
  grep -q '^Daemon started' "$work/start.log" || fail "no 'Daemon started': $(cat "$work/start.log")"
  # systemd reads the pid file once the forking parent has ended.
  wait_for 100 agent_pid >/dev/null || fail "no pid file $(unit_key "$unit" PIDFile)"
  pid=$(agent_pid)
  check "agent $pid runs as $user" test "$(ps -o user= -p "$pid")" = "$user"
}

oxaq() { OXA_PASSWORD=$password /usr/bin/oxaq -p "$port" -t 10 "$@"; }

reply_has() {
  local want=$1
  shift
  oxaq "$@" >"$work/reply" 2>&1 || true
  grep -qx -- "$want" "$work/reply"
}

# Starts as start_like_unit does, on a free port, and on another while the
# port turns out to be taken.
start_on_free_port() {
  local try
  for try in 1 2 3 4 5; do
    pick_port
    if start_like_unit "$@"; then return 0; fi
    say "port $port is taken (try $try)"
  done
  fail "ExecStart found no free port: $(cat "$work/start.log")"
}

start_on_free_port
check "the agent belongs to group adm" grep -Eq "^Groups:.*\\b$(getent group adm | cut -d: -f3)\\b" \
  "/proc/$pid/status"
check "GetInfo answers 200" reply_has 200 GetInfo
check "GetInfo names the agent" reply_has "AgentName=ZY Tervane" GetInfo
check "GetInfo reports port $port from /etc/default/oxa" reply_has "Port=$port" GetInfo
check "TEST-Process counts the agent through the packaged script" reply_has 200 TEST-Process "" oxa
check "TEST-CPU runs the packaged script" reply_has 200 TEST-CPU
check "the package turns external programs off" reply_has 600 TEST-ExternalPrg /bin/true
check "the package turns uploaded scripts off" reply_has 600 TEST-ShellScript "%script%" "exit 0"

check "SetSettings saves as the agent's account" reply_has 200 SetSettings "Comment=set remotely"
check "the saved file holds the new comment" grep -q '^comment=set remotely' "$cfg"
check "the saved file is still oxa:oxa 600" owner_mode "$cfg" "oxa:oxa 600"
check "the previous file is kept" test -e "$cfg.Old"

# Runs the unit's ExecReload= commands in order as the unit's account, as
# systemd does, and fails at the first that fails.
reload_like_unit() {
  local line
  local -a argv
  while IFS= read -r line; do
    read -r -a argv <<<"${line//\$MAINPID/$pid}"
    setpriv "${ids[@]}" -- "${argv[@]}" >"$work/reload.log" 2>&1 || return 1
  done < <(sed -n 's/^ExecReload=//p' "$unit")
}

as_oxa() { setpriv --reuid=oxa --regid=oxa --clear-groups "$@"; }
as_oxa sed -i 's/^comment=.*/comment=reloaded/' "$cfg"
check "the unit's reload succeeds" reload_like_unit
check "SIGHUP reloads the configuration" wait_for 100 reply_has "Comment=reloaded" GetInfo
check "the agent survives SIGHUP" test "$(agent_pid)" = "$pid"

# A broken file fails the reload before the agent is signalled.
cp "$cfg" "$work/good.cfg"
as_oxa sed -i -e 's/^password=.*/password=/' -e 's/^comment=.*/comment=broken/' "$cfg"
check "the unit's reload fails on a file without a password" eval '! reload_like_unit'
check "the reload names the reason" grep -q 'Password is not specified' "$work/reload.log"
check "the agent was not signalled" reply_has "Comment=reloaded" GetInfo
# shellcheck disable=SC2016 # expanded by the inner shell
as_oxa sh -c 'cat >"$1"' sh "$cfg" <"$work/good.cfg"

failure_log=/var/log/oxa/failure.log
check "an unknown command is refused" reply_has 500 NoSuchCommand
check "the refusal is in $failure_log" grep -q 'Unknown command "NoSuchCommand"' "$failure_log"
check "$failure_log is oxa:adm 640" owner_mode "$failure_log" "oxa:adm 640"

logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/oxa
check "logrotate moved the log aside" test -s "$failure_log.1"
reply_has 500 NoSuchCommandAfterRotation || true
check "the agent writes the fresh log after rotation" \
  grep -q 'NoSuchCommandAfterRotation' "$failure_log"

stop_agent
check "the agent ended on SIGTERM" test -z "$(pgrep -u oxa -x oxa || true)"

# The package's configure step keeps a mode that the administrator set with
# dpkg-statoverride.
dpkg-statoverride --update --add oxa adm 2770 /var/log/oxa
statoverride_made=1
dpkg -i "$deb" >/dev/null
check "a reconfigure keeps the statoverride's oxa:adm 2770" owner_mode /var/log/oxa "oxa:adm 2770"
dpkg-statoverride --remove /var/log/oxa
statoverride_made=0
chmod 2750 /var/log/oxa
stop_agent

start_on_free_port "$root_dropin"
check "GetInfo answers 200 as root" reply_has 200 GetInfo
root_pid=$pid

say "purging"
rm -f "$marker"
dpkg --purge oxa
installed=0
check "the purge stopped the agent" gone "$root_pid"
check "the purge kept the system account" eval 'getent passwd oxa >/dev/null'
remove_account
for p in "$cfg" /etc/oxa /var/log/oxa /var/lib/oxa /run/oxa; do
  check "the purge removed $p" test ! -e "$p"
done
after=$(snapshot)
if [ "$before" != "$after" ]; then
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
  fail "the machine differs from before the installation"
fi
say "ok: the machine is as it was before the installation"
check "lintian reported no tag that is not overridden" test "$lintian_ok" = 1
say "package test passed"
