#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs the agent beside real neighbours from Debian's packages, all on
# loopback: a Nagios 4 core with one host and two services that run
# `oxaq check`, each forced once through the core's command pipe, their
# states and performance data read back from status.dat; and an rsyslog
# that receives one "ACT-Syslog" over UDP, whose program name, facility,
# severity and PRI as rsyslog parsed them are checked. The agent, the core
# and rsyslog are started here from a scratch folder and stopped again;
# every wait is bounded. Run as root on Debian (the core drops to its own
# account). BUILD names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

CHECK_NAME=ci-neighbours
. tools/ci-checks.sh
[ "$(id -u)" = 0 ] || fail "must run as root (it installs packages and runs the core as its account)"

. tools/need-packages.sh
# shellcheck disable=SC2016 # a dpkg-query format, not a shell expansion
had_core=$(dpkg-query -W -f='${Status}' nagios4-core 2>/dev/null || true)
need_packages cmake ninja-build g++ nagios4-core rsyslog
# Under systemd the package starts a core of its own on the packaged objects;
# this test needs only the one it starts itself.
if [[ $had_core != *" installed" ]] && [ -d /run/systemd/system ]; then
  systemctl disable --now nagios4.service >/dev/null 2>&1 || true
fi

[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake -S . -B "$BUILD" -G Ninja -DOXA_BUILD_TESTS=OFF -DOXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target oxa oxaq >/dev/null

work=$(mktemp -d)
chmod 0755 "$work"
pids=()
cleanup() {
  local rc=$? pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait_for 50 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT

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

# in_table PORT FILE...: a socket of the kernel's tables FILE holds PORT.
in_table() {
  local port
  port=$(printf '%04X' "$1")
  shift
  awk -v p="$port" 'FNR > 1 { split($2, a, ":"); if (a[2] == p) f = 1 } END { exit !f }' "$@"
}
tcp_free() { ! in_table "$1" /proc/net/tcp /proc/net/tcp6; }
udp_free() { ! in_table "$1" /proc/net/udp /proc/net/udp6; }
pick_port() {
  local port=$((20000 + RANDOM % 20000))
  while ! "$1" "$port"; do port=$((port + 1)); done
  echo "$port"
}

# The programs, where the core's account can run them.
install -m 0755 "$BUILD/src/oxa" "$BUILD/tools/oxaq/oxaq" "$work/"
oxaq="$work/oxaq"

say "starting the agent"
install -d -m 0700 "$work/agent" "$work/agent/tmp"
printf '%s\n' "ci-neighbours-$RANDOM$RANDOM" >"$work/password"
chgrp nagios "$work/password"
chmod 0640 "$work/password"
agent_port=$(pick_port tcp_free)
cat >"$work/agent/oxa.cfg" <<EOF
port=$agent_port
host=127.0.0.1
password=$(cat "$work/password")
oxapath=$work/oxa
tmpdir=$work/agent/tmp
pidfile=
filteractive=1
filterlist=127.0.0.1
filtermarks=1
syslogaction=1
EOF
"$work/oxa" -i "$work/agent/oxa.cfg" >"$work/agent/console" 2>&1 &
pids+=($!)
ask() { "$oxaq" -p "$agent_port" -t 5 --password-file "$work/password" "$@"; }
wait_for 100 ask GetInfo >/dev/null 2>&1 ||
  fail "the agent does not answer: $(cat "$work/agent/console")"

# Two files of known sizes: the first service is OK, the second WARNING.
mkdir -p "$work/data/small" "$work/data/large"
head -c 1000 /dev/zero >"$work/data/small/file"
head -c 5000 /dev/zero >"$work/data/large/file"

say "starting nagios4"
ng=$work/nagios
install -d -o nagios -g nagios "$ng" "$ng/spool" "$ng/rw"
cat >"$ng/objects.cfg" <<EOF
define command {
  command_name oxa-check
  command_line $oxaq -p $agent_port -t 10 --password-file $work/password check \$ARG1\$
}
define command {
  command_name oxa-alive
  command_line $oxaq -p $agent_port -t 10 --password-file $work/password check GetInfo
}
define timeperiod {
  timeperiod_name always
  alias always
  sunday 00:00-24:00
  monday 00:00-24:00
  tuesday 00:00-24:00
  wednesday 00:00-24:00
  thursday 00:00-24:00
  friday 00:00-24:00
  saturday 00:00-24:00
}
define contact {
  contact_name nobody
  host_notifications_enabled 0
  service_notifications_enabled 0
  host_notification_period always
  service_notification_period always
  host_notification_options n
  service_notification_options n
  host_notification_commands oxa-alive
  service_notification_commands oxa-alive
}
define host {
  host_name agent
  address 127.0.0.1
  check_command oxa-alive
  check_period always
  max_check_attempts 1
  check_interval 3600
  active_checks_enabled 0
  contacts nobody
  notification_period always
  notifications_enabled 0
}
define service {
  host_name agent
  service_description small-folder
  check_command oxa-check!-w 2000 -c 4000 TEST-FolderSize $work/data/small
  check_period always
  max_check_attempts 1
  check_interval 3600
  retry_interval 3600
  active_checks_enabled 0
  contacts nobody
  notification_period always
  notifications_enabled 0
}
define service {
  host_name agent
  service_description large-folder
  check_command oxa-check!-w 2000 -c 8000 TEST-FolderSize $work/data/large
  check_period always
  max_check_attempts 1
  check_interval 3600
  retry_interval 3600
  active_checks_enabled 0
  contacts nobody
  notification_period always
  notifications_enabled 0
}
EOF
cat >"$ng/nagios.cfg" <<EOF
cfg_file=$ng/objects.cfg
log_file=$ng/nagios.log
object_cache_file=$ng/objects.cache
precached_object_file=$ng/objects.precache
status_file=$ng/status.dat
status_update_interval=1
nagios_user=nagios
nagios_group=nagios
check_external_commands=1
command_file=$ng/rw/nagios.cmd
lock_file=$ng/nagios.pid
temp_file=$ng/nagios.tmp
temp_path=$ng
check_result_path=$ng/spool
check_result_reaper_frequency=1
retain_state_information=0
state_retention_file=$ng/retention.dat
interval_length=1
use_syslog=0
enable_notifications=0
enable_flap_detection=0
check_for_updates=0
bare_update_check=1
EOF
nagios4 -v "$ng/nagios.cfg" >"$ng/verify.log" 2>&1 || fail "nagios4 -v: $(cat "$ng/verify.log")"
nagios4 "$ng/nagios.cfg" >"$ng/console" 2>&1 &
pids+=($!)
wait_for 100 test -p "$ng/rw/nagios.cmd" || fail "no command pipe: $(cat "$ng/console")"

# Active checks are off: only these forced ones, as an operator's "Re-schedule
# the next check" sends them, run.
now=$(date +%s)
{
  printf '[%s] SCHEDULE_FORCED_HOST_CHECK;agent;%s\n' "$now" "$now"
  for svc in small-folder large-folder; do
    printf '[%s] SCHEDULE_FORCED_SVC_CHECK;agent;%s;%s\n' "$now" "$svc" "$now"
  done
} >"$ng/commands"
# A pipe whose reader has gone would block the writer for good.
timeout 10 tee -a "$ng/rw/nagios.cmd" <"$ng/commands" >/dev/null ||
  fail "the core does not read its command pipe: $(cat "$ng/console")"

# status_field SVC FIELD: FIELD of the block of status.dat for service SVC,
# or for the host when SVC is empty.
status_field() {
  awk -v svc="$1" -v key="$2" '
    /^(hoststatus|servicestatus) \{/ { inblock = 1; host = ($1 == "hoststatus"); name = ""; next }
    inblock && /^\t}/ {
      if (host ? svc == "" : name == svc) { print value; found = 1 }
      inblock = 0; value = ""; next
    }
    inblock {
      line = $0; sub(/^\t/, "", line); eq = index(line, "=")
      k = substr(line, 1, eq - 1); v = substr(line, eq + 1)
      if (k == "service_description") name = v
      if (k == key) value = v
    }
    END { exit !found }' "$ng/status.dat" 2>/dev/null
}
checked() { [ "$(status_field "$1" has_been_checked)" = 1 ]; }
for svc in "" small-folder large-folder; do
  wait_for 300 checked "$svc" ||
    fail "nagios4 did not check ${svc:-the host}: $(tail -n 20 "$ng/nagios.log")"
  last=$(status_field "$svc" last_check)
  check "nagios4: ${svc:-the host} was checked now (last_check $last, forced at $now)" \
    test "$last" -ge "$now"
done
check "nagios4: the host is UP" test "$(status_field "" current_state)" = 0

# The state, the start of the status line, and the perfdata of one figure
# (any label, then the value and thresholds given, then anything or nothing).
expect_service() {
  local svc=$1 state=$2 output=$3 figure=$4 got
  got=$(status_field "$svc" current_state)
  check "nagios4: $svc is in state $state (got $got)" test "$got" = "$state"
  got=$(status_field "$svc" plugin_output)
  check "nagios4: $svc's status line starts '$output' (got '$got')" test "${got#"$output"}" != "$got"
  got=$(status_field "$svc" performance_data)
  check "nagios4: $svc has the perfdata =$figure (got '$got')" \
    grep -Eq "^'?[^=]+'?=$figure(;|\$| )" <<<"$got"
}
expect_service small-folder 0 "OXA TEST-FolderSize OK" "1000B;2000;4000"
expect_service large-folder 1 "OXA TEST-FolderSize WARNING" "5000B;2000;8000"

say "starting rsyslog"
rs=$work/rsyslog
mkdir -p "$rs"
syslog_port=$(pick_port udp_free)
cat >"$rs/rsyslog.conf" <<EOF
global(workDirectory="$rs")
module(load="imudp")
input(type="imudp" address="127.0.0.1" port="$syslog_port")
template(name="fields" type="string"
         string="%programname%|%syslogtag%|%syslogfacility%|%syslogseverity%|%pri%|%msg%\n")
*.* action(type="omfile" file="$rs/received" template="fields")
EOF
rsyslogd -N1 -f "$rs/rsyslog.conf" >"$rs/verify.log" 2>&1 || fail "rsyslogd -N1: $(cat "$rs/verify.log")"
rsyslogd -n -f "$rs/rsyslog.conf" -i "$rs/rsyslog.pid" >"$rs/console" 2>&1 &
pids+=($!)
wait_for 100 in_table "$syslog_port" /proc/net/udp || fail "rsyslog does not listen: $(cat "$rs/console")"

# local3 (19), warning (4): PRI 156.
ask ACT-Syslog host=127.0.0.1 port="$syslog_port" facility=19 severity=4 \
  message="disk almost full" >"$rs/reply" || fail "ACT-Syslog: $(cat "$rs/reply")"
# rsyslog files its own start message there too.
received() { grep -q 'disk almost full$' "$rs/received" 2>/dev/null; }
wait_for 100 received || fail "rsyslog received no message: $(cat "$rs/console" "$rs/received")"
IFS='|' read -r program tag facility severity pri msg < <(grep -m1 'disk almost full$' "$rs/received")
check "rsyslog: program name ZY-OXA (got '$program')" test "$program" = ZY-OXA
check "rsyslog: tag ZY-OXA: (got '$tag')" test "$tag" = ZY-OXA:
check "rsyslog: facility 19 (got '$facility')" test "$facility" = 19
check "rsyslog: severity 4 (got '$severity')" test "$severity" = 4
check "rsyslog: PRI 156 (got '$pri')" test "$pri" = 156
check "rsyslog: the message (got '$msg')" test "$msg" = " disk almost full"
say "neighbours test passed"
