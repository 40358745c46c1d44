#!/usr/bin/env bash
# The real program on a real KDE Plasma Wayland desktop (headless KWin with
# XWayland and the desktop portals, tests/with-kwin.sh), driven by key
# presses that KWin itself receives (wayland_keys, through KWin's fake
# input) and read over AT-SPI (tests/support/a11y.py):
# - a bound hotkey copies the account's code (equal to oathtool's) while a
#   Wayland window has the keyboard: another client reads it (wl-paste),
#   marked for password managers, pasted there it arrives, and the timed
#   clear empties the clipboard;
# - Ctrl+Alt+K opens quick search in a window of its own, and a pick types
#   the code into the window the search came from, a Wayland one and an
#   XWayland one;
# - a QR code shown on screen is added through the Screenshot portal, and
#   the portal's picture does not stay in ~/Pictures;
# - the hotkeys last: after a restart the binding copies again; a second
#   binding added in the Hotkeys tab and the first both copy, with the keys
#   the desktop holds shown under them; quick search switched off and on
#   opens again; auto-paste types a binding's code into a Wayland window
#   when its keys are pressed and held as a person does;
#   Quillet restarted on XWayland copies with both bindings and
#   types a quick-search pick into a Wayland window; and KDE's shortcut file
#   holds one component for Quillet, with every combination's keys;
# - the recorder takes keys KDE holds (Meta+D) and refuses another binding's
#   with a sentence, KDE's shortcuts coming back however the recording ends;
#   keys moved away and rows removed leave KDE's record, and another program
#   that asks the portal for them gets them; Quillet ended by SIGTERM while
#   recording gives them back, and killed, at its next start.
# Usage (inside tests/with-kwin.sh):
#   desktop_wayland.sh QUILLET SEED_VAULT WAYLAND_KEYS TEXT_WINDOW
set -euo pipefail
quillet=$1
seed=$2
wayland_keys=$3
text_window=$4
fail() {
  echo "Wayland desktop test: $*" >&2
  for out in "$work"/*.out "$work"/*.err "$work/quillet.log"; do
    # Codes typed or pasted are left out.
    [ -f "$out" ] && sed -E "s/^text: [0-9]{6}$/text: <code>/; s|^|$(basename "$out"): |" "$out" >&2
  done
  [ -f "$shortcuts_file" ] && sed 's|^|kglobalshortcutsrc: |' "$shortcuts_file" >&2
  ls -la "$HOME/Pictures" >&2
  exit 1
}
shortcuts_file="${XDG_CONFIG_HOME:-$HOME/.config}/kglobalshortcutsrc"
# shellcheck source=tests/platform/desktop/portal/wayland/session.sh
source "$(dirname "${BASH_SOURCE[0]}")/../platform/desktop/portal/wayland/session.sh"
keys() { "$wayland_keys" "$@" || fail "wayland_keys could not press $*"; }
base32() { /usr/bin/python3 -c 'import base64, sys; print(base64.b32encode(sys.argv[1].encode()).decode())' "$1"; }

# shows_code WINDOW: the window's text is a six-digit code.
shows_code() { grep '^text: ' "$work/$1.out" | tail -n1 | grep -qE '^text: [0-9]{6}$'; }

# code_arrives WINDOW SECRET: the window's text becomes the account's current
# code (or the one of the step before or after, at a step's edge).
code_arrives() {
  local window=$1 secret=$2 text now codes
  wait_for 30 shows_code "$window" || true
  text=$(grep '^text: ' "$work/$window.out" | tail -n1 || true)
  text=${text#text: }
  now=$(date +%s)
  codes=" $(oathtool --totp -b "$secret" --now "@$((now - 30))")"
  codes+=" $(oathtool --totp -b "$secret" --now "@$now")"
  codes+=" $(oathtool --totp -b "$secret" --now "@$((now + 30))") "
  [[ $text =~ ^[0-9]{6}$ ]] || fail "$window shows no code (its text has ${#text} characters)"
  [[ $codes == *" $text "* ]] || fail "$window shows a code that is not oathtool's"
}

# clear WINDOW: empties the window's line edit (it has the keyboard).
clear_window() {
  keys ctrl+a BackSpace
  wait_for 30 said "$1" "text: " || fail "$1 could not be emptied"
}

# Quillet itself, started on PLATFORM (wayland, or xcb for XWayland) and
# stopped again by its id.
quillet_pid=
start_quillet() {
  QT_QPA_PLATFORM=$1 "$quillet" >>"$work/quillet.log" 2>&1 &
  quillet_pid=$!
  pids+=("$quillet_pid")
  shows "GitHub" 60 || fail "the main window shows no accounts over AT-SPI ($1)"
}
stop_quillet() {
  kill "$quillet_pid"
  wait "$quillet_pid" 2>/dev/null || true
}

# What the program asks of the portal and what the portal tells it, watched
# on the bus: a press reaches the program as Activated, naming the shortcut
# (its combination); each new shortcut session is a CreateSession.
dbus-monitor --session \
  "type='signal',interface='org.freedesktop.portal.GlobalShortcuts',member='Activated'" \
  "type='method_call',interface='org.freedesktop.portal.GlobalShortcuts',member='CreateSession'" \
  >"$work/portal.log" 2>&1 &
pids+=($!)
activations() { grep -c "string \"$1\"" "$work/portal.log" || true; }
sessions_created() { grep -c "member=CreateSession" "$work/portal.log" || true; }
more_than() { (($("$1" "${@:3}") > $2)); }

# press_binding KEYS SHORTCUT SECRET: presses KEYS until the portal reports
# SHORTCUT to the program (the program binds its shortcuts a moment after it
# starts; without them the keys may type a letter), then the clipboard,
# emptied first, holds the account's code.
pasted() { timeout 5 wl-paste -n 2>/dev/null | grep -qE '^[0-9]{6}$'; }
press_binding() {
  local combination=$1 shortcut=$2 secret=$3 before
  timeout 5 wl-copy --clear || fail "wl-copy could not empty the clipboard"
  before=$(activations "$shortcut")
  for _ in $(seq 15); do
    keys "$combination"
    wait_for 2 more_than activations "$before" "$shortcut" && break
  done
  more_than activations "$before" "$shortcut" || fail "the portal never reported $shortcut to the program"
  wait_for 30 pasted || fail "the code of $shortcut is not on the clipboard while a Wayland window has the keyboard"
  echo "text: $(timeout 5 wl-paste -n)" >"$work/clipboard.out"
  code_arrives clipboard "$secret"
}

# own_windows TITLE STATES: KWin manages the windows titled TITLE as STATES
# says ("own" for a top-level window of its own, one word a window).
windows_are() { [[ $(kwin_window_states "$1") == "$2" ]]; }
own_windows() {
  wait_for 30 windows_are "$1" "$2" ||
    fail "KWin has the windows '$1' as '$(kwin_window_states "$1")', not '$2'"
}

# search_holds LENGTH: quick search's field holds LENGTH characters (the list
# follows the field as it changes, so then it shows what was typed for).
search_holds() { [[ $(a11y --seconds 5 tree "quillet/Quick search") == *"<$1 characters>"* ]]; }

# quick_search WINDOW SEARCH SECRET: Ctrl+Alt+K from WINDOW opens quick search
# in a window of its own, and a pick types the account's code into WINDOW.
# A press that lands while KWin is still handing the keyboard to a new window
# can be lost on a slow (sanitizer) build: press again, up to three times.
quick_search() {
  local window=$1 search=$2 secret=$3 opened=""
  for _ in 1 2 3; do
    keys ctrl+alt+k
    wait_for 10 said "$window" inactive && { opened=yes; break; }
  done
  [ -n "$opened" ] || fail "quick search did not take the keyboard from $window"
  own_windows "Quick search" own
  keys "type:$search"
  wait_for 30 search_holds "${#search}" || fail "quick search's field never held the ${#search} characters typed"
  keys Return
  code_arrives "$window" "$secret"
}

# both_bindings_then_quick_search SEARCH SECRET: from the Wayland window,
# each binding copies its account's code, and quick search types a pick.
both_bindings_then_quick_search() {
  kwin_activate Wayland || fail "KWin's scripting did not run"
  wait_for 30 said Wayland active || fail "the Wayland window did not get the keyboard back"
  press_binding ctrl+alt+shift+p "$first" "$github"
  press_binding ctrl+alt+shift+g "$second" "$example"
  wait_for 10 said Wayland active || kwin_activate Wayland
  clear_window Wayland
  quick_search Wayland "$1" "$2"
}

# The accessibility bus on this private session.
start_atspi

"$seed" 3 >/dev/null || fail "could not seed the vault"
"$seed" --hotkey 0 >/dev/null || fail "could not bind the hotkey"
# Copies clear themselves after 15 seconds.
/usr/bin/python3 - "${XDG_CONFIG_HOME:-$HOME/.config}/tarnwick/Quillet.conf" <<'PY'
import os, sys
path = sys.argv[1]
lines = open(path).read().splitlines() if os.path.exists(path) else []
if "[General]" not in lines:
    lines = ["[General]"] + lines
lines.insert(lines.index("[General]") + 1, "clipboardClearSeconds.v1=15")
os.makedirs(os.path.dirname(path), exist_ok=True)
open(path, "w").write("\n".join(lines) + "\n")
PY
github=$(base32 12345678901234567890a)  # "GitHub: user0@example.com"
example=$(base32 12345678901234567890b) # "Example: user1@example.com"
# The desktop knows each shortcut by its combination.
first=CTRL+ALT+SHIFT+p
second=CTRL+ALT+SHIFT+g

start_text_window Wayland wayland
wait_for 30 said Wayland active || fail "the Wayland window never got the keyboard"

# Quillet as the session gives it: Qt picks its Wayland platform.
start_quillet wayland
echo "quillet: the main window is up"

# A bound hotkey, pressed while a Wayland window has the keyboard: KWin sees
# the combination and the portal tells the program, which copies the code.
kwin_activate Wayland || fail "KWin's scripting did not run"
wait_for 30 said Wayland active || fail "the Wayland window did not get the keyboard back"
press_binding ctrl+alt+shift+p "$first" "$github"
[ "$(timeout 5 wl-paste -n -t x-kde-passwordManagerHint)" = secret ] || fail "the copied code lacks its password-manager marker"
# Paste once the Wayland window has the keyboard (the copy's confirmation
# never takes it: copy_then_search_wayland.sh holds that); a key that a slow
# (sanitizer) build loses is pressed again.
for _ in $(seq 5); do
  wait_for 10 said Wayland active || kwin_activate Wayland
  clear_window Wayland
  keys ctrl+v
  wait_for 10 shows_code Wayland && break
done
shows_code Wayland || fail "the copied code does not paste into the Wayland window"
code_arrives Wayland "$github"
echo "hotkey: the code is on the clipboard while a Wayland window has the keyboard"
# The timed clear empties the clipboard that still holds the code.
cleared() { local text; text=$(timeout 5 wl-paste -n) && [ -z "$text" ]; }
wait_for 40 cleared || fail "the clipboard still holds the code after its clear delay"
echo "hotkey: the clipboard is cleared after the delay"

# Quick search from the Wayland window types the code into it. No Quillet
# window takes the keyboard from it afterwards: keys still on their way from
# the portal would end there.
clear_window Wayland
quick_search Wayland github "$github"
# (A bounded look for something that must not happen.)
! wait_for 2 said Wayland inactive || fail "a Quillet window took the keyboard after the typing"
echo "quick search: its own window, and the code is typed into a Wayland window"

# And from an XWayland window.
start_text_window XWayland xcb
wait_for 30 said XWayland active || fail "the XWayland window never got the keyboard"
quick_search XWayland example "$example"
echo "quick search: the code is typed into an XWayland window"

# A QR code on screen, read through the Screenshot portal.
"$seed" --qr-image "$work/code.png" || fail "could not write the QR image"
QT_QPA_PLATFORM=wayland "$text_window" QR "$work/code.png" >"$work/QR.out" 2>"$work/QR.err" &
pids+=($!)
wait_for 30 grep -qx active "$work/QR.out" || fail "the QR code is not shown"
# Out of the way of the program's windows, which stay where they are.
kwin_place QR 20 20 || fail "KWin's scripting did not run"
kwin_activate Quillet || fail "KWin's scripting did not run"
# Pressed again while KWin may still be handing Quillet the keyboard, up to
# three times.
added=""
for _ in 1 2 3; do
  keys ctrl+n
  if seen=$(a11y --seconds 10 wait 'quillet/Add account' Scan 2>&1 >/dev/null); then
    added=yes
    break
  fi
done
[ -n "$added" ] || fail "Control+N did not open the add sheet ($seen)"
keys Return
wait_for 30 vault_holds "$seed" 'Scanned: desk@example.com' || fail "the scanned account is not in the vault"
[ -z "$(ls -A "$HOME/Pictures")" ] || fail "the screenshot stayed in ~/Pictures"
echo "scan: the QR code on screen was added, no screenshot file remains"

# A restart, as at every login: the desktop still knows Quillet's shortcuts.
stop_quillet
start_quillet wayland
kwin_activate Wayland || fail "KWin's scripting did not run"
press_binding ctrl+alt+shift+p "$first" "$github"
echo "restart: the bound hotkey copies again"

# A second binding, made in the Hotkeys tab as a user makes it.
kwin_activate Quillet || fail "KWin's scripting did not run"
keys ctrl+comma
a11y press quillet/Settings Hotkeys >/dev/null || fail "Control+Comma opened no Hotkeys tab"
a11y press quillet/Settings "Add hotkey" >/dev/null || fail "the Hotkeys tab has no Add hotkey"
shows "Click to set" || fail "Add hotkey made no row"
a11y press quillet/Settings "— pick an account —" >/dev/null || fail "the new row has no account picker"
# Its list open (its items are read only then), so that the keys reach it.
picker_open() { [[ $(a11y --seconds 5 tree quillet/Settings) == *"[list item] '— pick an account —'"* ]]; }
wait_for 30 picker_open || fail "the new row's account picker did not open its list"
keys Down Down Return
shows "Example: user1@example.com" || fail "the account was not picked"
a11y press quillet/Settings "Click to set" >/dev/null || fail "the new row has no recorder"
shows "Press a key combo…" || fail "the recorder does not listen"
keys ctrl+alt+shift+g
# What the desktop holds for each, once it answered.
shows "2 active of 2" || fail "the tab does not count both bindings active"
shows "The desktop runs it with Ctrl+Alt+Shift+G" || fail "the tab does not show the new binding's keys"
shows "The desktop runs it with Ctrl+Alt+Shift+P" || fail "the tab does not show the first binding's keys"
shows "The desktop runs it with Ctrl+Alt+K" || fail "the tab does not show quick search's keys"
# Quick search off and on, each a new shortcut session on this desktop.
for state in off on; do
  before=$(sessions_created)
  a11y toggle quillet/Settings "Quick search panel (Ctrl+Alt+K)" "$state" >/dev/null ||
    fail "quick search did not switch $state"
  wait_for 30 more_than sessions_created "$before" ||
    fail "switching quick search $state asked nothing of the desktop"
done
shows "The desktop runs it with Ctrl+Alt+K" || fail "the tab does not show quick search's keys again"
both_bindings_then_quick_search github "$github"
echo "change: both bindings copy, and quick search opens after it was switched off and on"
# Auto-paste on the second binding: a press types its code into the Wayland
# window through the desktop's remote control, as quick search does. The
# keys are pressed as a person presses them: the letter held a while, the
# modifiers let go after it (or before it); the code arrives whole.
a11y toggle quillet/Settings "Auto-paste for hotkey 2" on >/dev/null ||
  fail "auto-paste did not switch on"
kwin_activate Wayland || fail "KWin's scripting did not run"
wait_for 30 said Wayland active || fail "the Wayland window did not get the keyboard back"
clear_window Wayland
press_binding hold:120:ctrl+alt+shift+g "$second" "$example"
code_arrives Wayland "$example"
# And with the modifiers let go before the letter.
clear_window Wayland
press_binding hold-mods:90:ctrl+alt+shift+g "$second" "$example"
code_arrives Wayland "$example"
echo "auto-paste: a held press types the binding's code into a Wayland window, whichever keys go up first"
# Off again: below, both bindings only copy, and keys still being typed
# would land in the window while it is emptied.
a11y toggle quillet/Settings "Auto-paste for hotkey 2" off >/dev/null ||
  fail "auto-paste did not switch off"

# Quillet on XWayland in the same session: the same shortcuts, and quick
# search types into the Wayland window through the portal.
# With a status-notifier watcher (KDE's kded5 loads it when Plasma asks), so
# that the tray panel can open too.
kded5 >"$work/kded.log" 2>&1 &
pids+=($!)
on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:"$1" 2>/dev/null | grep -q true
}
wait_for 30 on_bus org.kde.kded5 || fail "kded5 did not start"
# kded5 answers once it has loaded its own modules, which takes long on a
# loaded machine: asked again until it does.
load_watcher() {
  dbus-send --session --print-reply --reply-timeout=60000 --dest=org.kde.kded5 /kded \
    org.kde.kded5.loadModule string:statusnotifierwatcher >/dev/null 2>&1
}
wait_for 120 load_watcher || fail "kded5 could not load its watcher"
wait_for 30 on_bus org.kde.StatusNotifierWatcher || fail "kded5 runs no StatusNotifierWatcher"
stop_quillet
start_quillet xcb
both_bindings_then_quick_search example "$example"
echo "xwayland: both bindings copy, and a quick-search pick is typed into a Wayland window"
# The tray panel opens as a window of its own beside the main window (both
# titled Quillet), not one KWin keeps with it.
item=org.kde.StatusNotifierItem-$quillet_pid-1
activate_item() {
  dbus-send --session --print-reply --dest="$item" /StatusNotifierItem \
    org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null 2>&1
}
wait_for 30 activate_item || fail "Quillet's tray item never answered"
own_windows Quillet "own own"
activate_item || fail "the tray item did not close its panel"
own_windows Quillet own
echo "xwayland: the tray panel is a window of its own"

# One component holds Quillet's shortcuts, each with its keys, and only the
# shortcuts it asks for now.
components() {
  /usr/bin/python3 - "$shortcuts_file" <<'PY'
import configparser, sys
rc = configparser.ConfigParser(interpolation=None, strict=False, delimiters=("=",))
rc.optionxform = str
rc.read(sys.argv[1])
for name in rc.sections():
    if not name.startswith("com_tarnwick_Quillet") and not name.startswith("quillet"):
        continue
    ours = {k: v.split(",")[0] for k, v in rc[name].items() if not k.startswith("_k_")}
    if ours:
        print(name, " ".join(f"{k}={v}" for k, v in sorted(ours.items())))
PY
}
expected="com_tarnwick_Quillet CTRL+ALT+SHIFT+g=Ctrl+Alt+Shift+G CTRL+ALT+SHIFT+p=Ctrl+Alt+Shift+P CTRL+ALT+k=Ctrl+Alt+K"
record_is() { [ "$(components)" = "$1" ]; }
wait_for 30 record_is "$expected" ||
  fail "KDE's shortcut file holds '$(components)', not '$expected'"
echo "shortcuts: one component for Quillet holds every combination's keys"

# A combination KWin holds for itself (Meta+D, Show Desktop), recorded in
# the Hotkeys tab as a user records it: KDE's shortcuts step aside while the
# recorder listens, so the keys reach it. KDE gives the binding no keys
# though its portal answers with them, and the tab says so and leaves it out
# of the count while the free combinations stay active; once the user gives
# it keys in KDE's settings, the tab shows them.
accel() {
  gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method "org.kde.KGlobalAccel.$1" "${@:2}" >/dev/null
}
stop_quillet
start_quillet wayland
# With Qt on Wayland the tray panel (the program's one window 340 wide)
# stays out of KWin's taskbar and window switcher too, at each opening:
# each has a surface of its own.
item=org.kde.StatusNotifierItem-$quillet_pid-1
panel_lists() {
  kwin_says "workspace.clientList().filter(w => w.pid == $quillet_pid && w.frameGeometry.width == 340)
    .map(w => (w.skipTaskbar ? 'skip' : 'listed') + '/' + (w.skipSwitcher ? 'skip' : 'listed')).join(' ')"
}
panel_is() { [[ $(panel_lists) == "$1" ]]; }
for round in 1 2; do
  # A click just after the panel closed counts as the click that closed it.
  sleep 0.5
  activate_item || fail "the tray item did not answer"
  wait_for 30 panel_is skip/skip || fail "the tray panel is in KWin's task lists as '$(panel_lists)' (opening $round)"
  activate_item || fail "the tray item did not answer"
  wait_for 30 panel_is "" || fail "the tray item did not close its panel"
done
echo "wayland: the tray panel stays out of KWin's taskbar and window switcher at each opening"
open_hotkeys() {
  kwin_activate Quillet || fail "KWin's scripting did not run"
  keys ctrl+comma
  a11y press quillet/Settings Hotkeys >/dev/null || fail "Control+Comma opened no Hotkeys tab"
}
open_hotkeys
shows "2 active of 2" || fail "the tab does not count both bindings active after a restart"
a11y press quillet/Settings "Add hotkey" >/dev/null || fail "the Hotkeys tab has no Add hotkey"
a11y press quillet/Settings "— pick an account —" >/dev/null || fail "the new row has no account picker"
wait_for 30 picker_open || fail "the new row's account picker did not open its list"
keys Down Return
# record KEYS TITLE: the recorder now titled TITLE listens, and KEYS go to it.
record() {
  a11y press quillet/Settings "$2" "push button" >/dev/null || fail "no recorder reads '$2'"
  shows "Press a key combo…" || fail "the recorder titled '$2' does not listen"
  keys "$1"
}
record super+d "Click to set"
shows "Meta+D" || fail "the recorder did not take Meta+D (KDE's Show Desktop took it)"
shows "Not active: The desktop gave it no keys" || fail "the tab does not say that Meta+D got no keys"
shows "2 active of 3" || fail "the tab counts the binding without keys as active"
shows "The desktop runs it with Ctrl+Alt+Shift+P" || fail "a free combination no longer reads active"
# Meta+Shift+D as a Qt key code, as KDE's shortcut settings write it.
accel setForeignShortcut "['com_tarnwick_Quillet', 'LOGO+d', '', '']" \
  "[$((0x10000000 | 0x02000000 | 0x44))]" || fail "KDE's shortcut daemon took no keys for LOGO+d"
shows "The desktop runs it with Meta+Shift+D" || fail "the tab does not show the keys given in KDE's settings"
shows "3 active of 3" || fail "the tab does not count the binding that got keys"
echo "taken: Meta+D is recorded, reads not active until KDE gives it keys, the free combinations stay active"

# A combination another binding holds reaches the recorder too, rather than
# copying that binding's code, and is refused with a sentence; Escape keeps
# the combination as it was.
before=$(activations "$first")
record ctrl+alt+shift+p "Meta+D"
shows "Ctrl+Alt+Shift+P is already the hotkey of GitHub: user0@example.com" ||
  fail "the recorder did not refuse the combination of another binding"
keys Escape
shows "Meta+D" || fail "Escape did not keep the combination"
[ "$(activations "$first")" = "$before" ] || fail "the other binding fired while the recorder listened"
echo "taken: a combination of another binding is refused while recording, and does not fire"

# Keys moved away and a row removed go back to KDE: its record keeps only
# the shortcuts Quillet asks for, and another program that asks for a freed
# combination gets it, and its presses.
record ctrl+alt+u "Meta+D"
shows "Ctrl+Alt+U" || fail "the recorder did not take Ctrl+Alt+U"
record ctrl+alt+y "Ctrl+Alt+U"
shows "Ctrl+Alt+Y" || fail "the recorder did not take Ctrl+Alt+Y"
with_y="com_tarnwick_Quillet CTRL+ALT+SHIFT+g=Ctrl+Alt+Shift+G CTRL+ALT+SHIFT+p=Ctrl+Alt+Shift+P CTRL+ALT+k=Ctrl+Alt+K CTRL+ALT+y=Ctrl+Alt+Y"
wait_for 30 record_is "$with_y" ||
  fail "after two moves KDE's shortcut file holds '$(components)', not '$with_y'"
a11y press quillet/Settings "Remove hotkey 3" >/dev/null || fail "the third row has no remove button"
shows "2 active of 2" || fail "the row was not removed"
wait_for 30 record_is "$expected" ||
  fail "after the row went KDE's shortcut file holds '$(components)', not '$expected'"
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/../platform/desktop/portal/wayland/shortcut_client.py" \
  another_program CTRL+ALT+u CTRL+ALT+u >"$work/client.out" 2>"$work/client.err" &
pids+=($!)
wait_for 30 grep -q '^held: ' "$work/client.out" || fail "the other program's session was not opened"
grep -qx "held: $(printf %x $((0x04000000 | 0x08000000 | 0x55)))" "$work/client.out" ||
  fail "the other program did not get the freed Ctrl+Alt+U"
client_activations() { grep -c '^activated$' "$work/client.out" || true; }
# press_for_client: Ctrl+Alt+U reaches the other program.
press_for_client() {
  local before
  before=$(client_activations)
  for _ in $(seq 5); do
    keys ctrl+alt+u
    wait_for 3 more_than client_activations "$before" && return 0
  done
  return 1
}
press_for_client || fail "a press of Ctrl+Alt+U did not reach the other program"
echo "give back: moved and removed combinations leave KDE's record, and another program gets them"

# KDE's shortcuts come back however the recording ends: Escape, and the
# window closed while the recorder listens.
a11y press quillet/Settings "Ctrl+Alt+Shift+P" "push button" >/dev/null || fail "no recorder reads Ctrl+Alt+Shift+P"
shows "Press a key combo…" || fail "the first row's recorder does not listen"
keys Escape
shows "Ctrl+Alt+Shift+P" || fail "Escape did not end the recording"
press_for_client || fail "KDE's shortcuts did not come back after Escape"
a11y press quillet/Settings "Ctrl+Alt+Shift+P" "push button" >/dev/null || fail "no recorder reads Ctrl+Alt+Shift+P"
shows "Press a key combo…" || fail "the first row's recorder does not listen"
kwin_script 'for (const w of workspace.clientList()) { if (w.caption === "Settings") w.closeWindow(); }' ||
  fail "KWin's scripting did not run"
settings_gone() { [[ -z $(kwin_window_states Settings) ]]; }
wait_for 30 settings_gone || fail "the settings window did not close"
press_for_client || fail "KDE's shortcuts did not come back when the window closed while recording"
echo "recorder: KDE's shortcuts come back after Escape and after the window closed"

# However Quillet ends while the recorder listens, KDE's shortcuts come
# back: logout's SIGTERM quits it as Ctrl+Q does, and a Quillet killed
# outright (or crashed) leaves a note beside its settings, from which its
# next start gives them back.
note="${XDG_CONFIG_HOME:-$HOME/.config}/tarnwick/desktop-shortcuts-set-aside"
record_then_end() {
  open_hotkeys
  a11y press quillet/Settings "Ctrl+Alt+Shift+P" "push button" >/dev/null || fail "no recorder reads Ctrl+Alt+Shift+P"
  shows "Press a key combo…" || fail "the first row's recorder does not listen"
  wait_for 30 test -f "$note" || fail "Quillet set KDE's shortcuts aside without noting it"
  kill "-$1" "$quillet_pid"
  wait "$quillet_pid" 2>/dev/null || true
}
record_then_end TERM
press_for_client || fail "KDE's shortcuts did not come back when Quillet got SIGTERM while recording"
[ ! -e "$note" ] || fail "the note stayed after the shortcuts came back"
start_quillet wayland
record_then_end KILL
# (A bounded look for something that must not happen: the kill left them aside.)
before=$(client_activations)
keys ctrl+alt+u
! wait_for 3 more_than client_activations "$before" || fail "KDE's shortcuts were not set aside while recording"
start_quillet wayland
press_for_client || fail "KDE's shortcuts did not come back at the start after a kill while recording"
wait_for 30 test ! -e "$note" || fail "the note stayed after the start gave the shortcuts back"
echo "ends: KDE's shortcuts come back after SIGTERM while recording, and at the next start after SIGKILL"
echo "Wayland desktop test passed"
