#!/usr/bin/env bash
# One press of a hotkey is one action on a real KDE Plasma Wayland desktop
# (headless KWin and its portals, tests/with-kwin.sh): the first press after
# each start, pressed and held as a person does, on an HOTP account with
# auto-paste types one code (oathtool's for the counter) into a Wayland
# window and moves the counter once, with Quillet on Wayland and on
# XWayland. KWin stalls its input at the first copy of a start and repeats
# the shortcut's press before its release.
# Usage (inside tests/with-kwin.sh):
#   one_press_wayland.sh QUILLET SEED_VAULT WAYLAND_KEYS TEXT_WINDOW
set -euo pipefail
quillet=$1
seed=$2
wayland_keys=$3
text_window=$4
fail() {
  echo "Wayland one-press test: $*" >&2
  for out in "$work"/*.out "$work"/*.err "$work/quillet.log"; do
    # Codes typed are left out.
    [ -f "$out" ] && sed -E "s/^text: [0-9]+$/text: <digits>/; s|^|$(basename "$out"): |" "$out" >&2
  done
  exit 1
}
# shellcheck source=tests/platform/desktop/portal/wayland/session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../platform/desktop/portal/wayland/session.sh"
keys() { "$wayland_keys" "$@" || fail "wayland_keys could not press $*"; }

# Each start binds its shortcuts and then asks the portal what it holds.
dbus-monitor --session \
  "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts',member='ListShortcuts'" \
  >"$work/portal.log" 2>&1 &
pids+=($!)
listed() { grep -c "member=ListShortcuts" "$work/portal.log" || true; }
more_than() { (($("$1") > $2)); }

start_atspi
id=$("$seed" --hotp-account Counter 5) || fail "could not seed the HOTP account"
"$seed" --hotkey 0 H --auto-paste >/dev/null || fail "could not bind the hotkey"
hex=3132333435363738393031323334353637383930 # "12345678901234567890"

start_text_window Wayland wayland
wait_for 30 said Wayland active || fail "the Wayland window never got the keyboard"

quillet_pid=
# one_press PLATFORM COUNTER: Quillet just started on PLATFORM; one held press
# types the code of COUNTER once and moves the counter on by one.
one_press() {
  local before typed
  before=$(listed)
  QT_QPA_PLATFORM=$1 "$quillet" >>"$work/quillet.log" 2>&1 &
  quillet_pid=$!
  pids+=("$quillet_pid")
  shows "Counter" 60 || fail "the main window shows no account over AT-SPI ($1)"
  wait_for 60 more_than listed "$before" || fail "Quillet did not bind its shortcuts ($1)"
  kwin_activate Wayland || fail "KWin's scripting did not run"
  wait_for 30 said Wayland active || fail "the Wayland window did not get the keyboard back ($1)"
  keys ctrl+a BackSpace
  wait_for 30 said Wayland "text: " || fail "the Wayland window could not be emptied ($1)"
  keys hold:120:ctrl+alt+shift+h
  wait_for 30 grep -qE '^text: [0-9]{6}' "$work/Wayland.out" || fail "the press typed nothing ($1)"
  # (A bounded look for what must not happen: a second code after the first.)
  ! wait_for 5 grep -qE '^text: [0-9]{7}' "$work/Wayland.out" || fail "one press typed more than one code ($1)"
  typed=$(grep '^text: ' "$work/Wayland.out" | tail -n1)
  [[ ${typed#text: } == "$(oathtool --hotp -c "$2" "$hex")" ]] || fail "the code typed is not the counter's ($1)"
  wait_for 30 test "$("$seed" --counter "$id")" = $(($2 + 1)) ||
    fail "the counter is $("$seed" --counter "$id"), not $(($2 + 1)), after one press ($1)"
  kill "$quillet_pid"
  wait "$quillet_pid" 2>/dev/null || true
}

one_press wayland 5
echo "wayland: the first press after the start types one code and moves the counter once"
one_press xcb 6
echo "xwayland: the first press after the start types one code and moves the counter once"
echo "Wayland one-press test passed"
