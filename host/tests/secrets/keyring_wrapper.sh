#!/bin/sh
# Runs the keyring tests against a private Secret Service: gnome-keyring on a session bus of
# its own, in a temporary HOME. Steps, each a separate run of the test binary:
#   fresh  - unlocked keyring without an entry
#   locked - the same keyring after a restart without unlocking, no display for its prompt
#   prompt - still locked, with its unlock prompt on a private Xvfb display
#   verify - unlocked again: the key of the first step is still the only one
# Usage: keyring_wrapper.sh <secrets_keyring_tests>
# Exits 77 (skipped) when the tools are missing, except under CI=true, where that fails.
set -u
bin="$1"

unavailable() {
  if [ "${CI:-}" = "true" ]; then
    echo "keyring tests: $1" >&2
    exit 1
  fi
  echo "keyring tests skipped: $1" >&2
  exit 77
}
command -v dbus-run-session >/dev/null 2>&1 || unavailable "dbus-run-session is missing"
command -v dbus-send >/dev/null 2>&1 || unavailable "dbus-send is missing"
command -v gnome-keyring-daemon >/dev/null 2>&1 || unavailable "gnome-keyring-daemon is missing"
command -v Xvfb >/dev/null 2>&1 || unavailable "Xvfb is missing"
command -v dbus-update-activation-environment >/dev/null 2>&1 || unavailable "dbus-update-activation-environment is missing"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/data" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp/run"
export SV_KEYRING_RECORD="$tmp/recorded-key" SV_TEST_BIN="$bin" SV_TMP="$tmp"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- sh -c '
  owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null |
      sed -n "s/.*string \"\(.*\)\"/\1/p"
  }
  # Starts or replaces the daemon and waits until a new owner holds the bus name.
  daemon() {
    before=$(owner)
    if [ "$1" = unlock ]; then
      printf test | gnome-keyring-daemon $2 --unlock --components=secrets >/dev/null || return 1
    else
      gnome-keyring-daemon $2 --components=secrets >/dev/null || return 1
    fi
    i=0
    while [ $i -lt 600 ]; do
      now=$(owner)
      if [ -n "$now" ] && [ "$now" != "$before" ]; then return 0; fi
      sleep 0.1
      i=$((i + 1))
    done
    return 1
  }
  step() {
    SV_KEYRING_STEP=$1 "$SV_TEST_BIN" --gtest_filter="SecretsKeyring.*" || exit 1
  }
  # The prompt step: an X server of its own, which the prompter the bus starts uses too.
  prompt_step() {
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$SV_TMP/display" 2>"$SV_TMP/xvfb.log" &
    xvfb=$!
    i=0
    while [ ! -s "$SV_TMP/display" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
    [ -s "$SV_TMP/display" ] || { kill $xvfb; echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(cat "$SV_TMP/display")"
    export DISPLAY
    dbus-update-activation-environment DISPLAY="$DISPLAY"
    SV_KEYRING_STEP=prompt "$SV_TEST_BIN" --gtest_filter="SecretsKeyring.*"
    rc=$?
    unset DISPLAY
    kill $xvfb
    wait $xvfb 2>/dev/null
    [ $rc -eq 0 ] || exit 1
  }
  daemon unlock "" || { echo "gnome-keyring-daemon did not start" >&2; exit 2; }
  step fresh
  daemon lock --replace || { echo "gnome-keyring-daemon did not restart" >&2; exit 2; }
  step locked
  prompt_step
  daemon unlock --replace || { echo "gnome-keyring-daemon did not restart" >&2; exit 2; }
  step verify
'
rc=$?
if [ $rc -eq 2 ]; then unavailable "the Secret Service did not start"; fi
exit $rc
