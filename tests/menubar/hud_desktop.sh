#!/usr/bin/env bash
# What a user meets around a hotkey on two monitors side by side (one X
# screen, two xrandr monitors), with the real program: the copy confirmation
# shows on the monitor where the user works (that of the window in front),
# a reason longer than a line (a letter held past the wait) shows there too,
# and Control+Q quits from Settings as from the main window. (That the
# reason's every word is drawn, CopyHUDTests tells.)
# Run inside tests/with-session.sh (private D-Bus and keyring).
# Usage: hud_desktop.sh QUILLET SEED_VAULT ARTIFACT_DIR
set -euo pipefail
quillet=$1
seed=$2
artifacts=$3
mkdir -p "$artifacts"
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "hud desktop test: $*" >&2
  [ -f "$work/quillet.log" ] && sed 's/^/quillet: /' "$work/quillet.log" >&2
  import -window root "$artifacts/hud-failure.png" 2>/dev/null || true
  exit 1
}

for tool in xterm xrandr xwininfo oathtool xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/deps.sh)"
done

# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
start_xvfb -screen 0 2560x800x24
# Two monitors of 1280x800 as two screens side by side show themselves to
# programs; the left one, holding the server's one output, is the primary.
xrandr --setmonitor left 1280/339x800/212+0+0 screen >/dev/null ||
  fail "xrandr could not make the left monitor"
xrandr --setmonitor right 1280/339x800/212+1280+0 none >/dev/null ||
  fail "xrandr could not make the right monitor"
[ "$(xrandr --listmonitors | head -n1)" == "Monitors: 2" ] ||
  fail "not two monitors: $(xrandr --listmonitors)"
start_openbox

"$seed" 3 >/dev/null || fail "could not seed the vault"
# GitHub (account 0) copies on Ctrl+Alt+Shift+P; Example (account 1) pastes on
# Ctrl+Alt+Shift+M.
"$seed" --hotkey 0 P >/dev/null || fail "could not bind GitHub"
"$seed" --hotkey 1 M --auto-paste >/dev/null || fail "could not bind Example"
secret=$(/usr/bin/python3 -c 'import base64; print(base64.b32encode(b"12345678901234567890a").decode())')

"$quillet" >"$work/quillet.log" 2>&1 &
quillet_pid=$!
pids+=($quillet_pid)
main=$(find_window 60 --name '^Quillet$') || fail "the main window did not appear"

# A terminal on each monitor.
for side in left right; do
  x=200
  [ $side == right ] && x=1480
  xterm -title "$side" -geometry "80x24+$x+200" -e sleep 600 >/dev/null 2>&1 &
  pids+=($!)
  find_window 30 --name "^$side\$" >"$work/$side.window" || fail "no $side terminal"
done

# The confirmation: the program's window the window manager leaves alone,
# 280 pixels wide. Prints "X Y WIDTH HEIGHT".
hud_geometry() {
  local window info
  for window in $(popups); do
    info=$(timeout 5 xwininfo -id "$window" 2>/dev/null) || continue
    [[ $info == *"Width: 280"* ]] || continue
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
         /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}' <<<"$info"
    return 0
  done
  return 1
}
hud_shown() { hud_geometry >/dev/null; }
hud_gone() { ! hud_shown; }

# press KEY [HOLD]: Ctrl+Alt+Shift+KEY as hands press it, the letter held
# HOLD seconds (0.1 unless given) and let go first.
press() {
  xdotool keydown ctrl alt shift
  sleep 0.05
  xdotool keydown "$1"
  sleep "${2:-0.1}"
  xdotool keyup "$1"
  sleep 0.05
  xdotool keyup shift alt ctrl
}

for side in right left; do
  wait_for 30 hud_gone || fail "the confirmation stayed on screen"
  xdotool windowactivate --sync "$(cat "$work/$side.window")"
  before=$(oathtool --totp -b "$secret")
  press p
  expect_clipboard_code "$secret" "$before"
  wait_for 30 hud_shown || fail "no confirmation after a copy from the $side monitor"
  read -r x y width height < <(hud_geometry)
  if [ $side == right ]; then
    ((x >= 1280 && x + width <= 2560)) || fail "the confirmation is at x=$x, not on the right monitor"
  else
    ((x >= 0 && x + width <= 1280)) || fail "the confirmation is at x=$x, not on the left monitor"
  fi
  ((height == 64)) || fail "a short confirmation is $height pixels high"
  echo "hud: on the $side monitor, where the window in front is (x=$x)"
done

# The letter held past the wait: the code is only copied, and the
# confirmation says why, on the monitor of the window in front.
wait_for 30 hud_gone || fail "the confirmation stayed on screen"
xdotool windowactivate --sync "$(cat "$work/right.window")"
xdotool keydown ctrl alt shift
sleep 0.05
xdotool keydown m
wait_for 30 hud_shown || fail "no confirmation while the letter was held"
read -r x y width height < <(hud_geometry)
import -window root "$artifacts/hud-long-reason.png" 2>/dev/null || true
xdotool keyup m
xdotool keyup shift alt ctrl
((x >= 1280)) || fail "the held key's confirmation is not on the right monitor"
echo "hud: the held key's reason on the right monitor ($height pixels high)"

# Control+Q from Settings quits, as from the main window.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+comma
settings=$(find_window 30 --name '^Settings$') || fail "Control+comma did not open Settings"
xdotool windowactivate --sync "$settings"
xdotool key --clearmodifiers ctrl+q
quillet_ended() { ! kill -0 "$quillet_pid" 2>/dev/null; }
wait_for 30 quillet_ended || fail "Control+Q in Settings did not quit"
echo "hud desktop test passed"
