# shellcheck shell=sh
# SPDX-License-Identifier: Apache-2.0
# Sourced by the build, test and CI scripts.
#
# need_packages PKG...: makes sure that these Debian packages are installed.
# Run as root, it installs the missing ones through apt; otherwise it prints
# the apt-get line that would and ends the calling script with exit code 1.
# A host without dpkg is taken as it is: the build then reports what it lacks.
need_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  missing=
  for pkg in "$@"; do
    # dpkg -s also knows packages that were removed but not purged.
    case $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) in
      *" installed") ;;
      *) missing="$missing $pkg" ;;
    esac
  done
  [ -n "$missing" ] || return 0
  if [ "$(id -u)" = 0 ]; then
    echo "installing the missing packages:$missing"
    apt-get update -qq
    # shellcheck disable=SC2086 # one word per package
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
      $missing >/dev/null
  else
    echo "missing packages:$missing" >&2
    echo "install them as root with:" >&2
    echo "  apt-get install$missing" >&2
    exit 1
  fi
}
