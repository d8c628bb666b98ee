# shellcheck shell=bash
# SPDX-License-Identifier: Apache-2.0
# Sourced by the CI check scripts, which set CHECK_NAME first: every line they
# print starts with it.
#
# say TEXT: a progress line. fail TEXT: a failure line on standard error, then
# exit 1. check WHAT CMD...: runs CMD and says "ok: WHAT", or fails with WHAT.
say() { printf '%s: %s\n' "$CHECK_NAME" "$*"; }
fail() {
  printf '%s: FAILED: %s\n' "$CHECK_NAME" "$*" >&2
  exit 1
}
check() {
  local what=$1
  shift
  if "$@"; then say "ok: $what"; else fail "$what"; fi
}
