#!/usr/bin/env bash
# Where the vault lives, as a user meets it: the real program on a private X
# server (openbox), read and driven over AT-SPI, with gnome-keyring and its
# own prompter (gcr-prompter) on a private session bus of this test's own:
# 1. The first start with no keyring yet: with no prompter to ask through,
#    the keyring is told as locked; the prompt for a new keyring's
#    password dismissed leaves the window saying the keyring is locked, never
#    "No accounts yet", also after the window is active again; the add sheet
#    says so and its Try Again asks again; with a password given, the keyring
#    is made and the account added; Settings says the keyring was made then.
# 2. The keyring locked: its unlock prompt dismissed, the window and the tray
#    panel say so; Try
#    Again asks again and, unlocked, shows the accounts; Settings says the
#    keyring asked for its own password.
# 3. A keyring that does not answer (gnome-keyring stopped, as a busy one
#    answers late): the window waits for it and says so, no keychain file is
#    made, never "No accounts yet"; once the calls time out it says so with
#    Try Again, which shows the accounts once the keyring answers again.
# 4. QUILLET_KEYCHAIN=file while a keyring answers: Settings says the file is
#    forced, and that it is not encrypted.
# 5. No Secret Service at all: the file keychain, and both the window and
#    Settings say the secrets are not encrypted and why.
# Usage: keyring_home.sh QUILLET SEED_VAULT (QUILLET_TEST_SHOTS=FOLDER keeps
# pictures of the screens told)
set -euo pipefail
quillet=$1
seed=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "keyring home test: $*" >&2
  [ -f "$work/quillet.log" ] && sed 's/^/quillet: /' "$work/quillet.log" >&2
  [ -f "$work/keyring.log" ] && sed 's/^/gnome-keyring: /' "$work/keyring.log" >&2
  # A stopped keyring is let go on, so that it can be ended.
  [ -n "${keyring_pid:-}" ] && kill -CONT "$keyring_pid" 2>/dev/null
  exit 1
}
for tool in gnome-keyring-daemon /usr/libexec/gcr-prompter dbus-daemon xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
# shellcheck source=../private-bus.sh
source "$here/../private-bus.sh"

# A throwaway home, and a session bus on which nothing is ever activated: the
# only Secret Service is the gnome-keyring this test starts.
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK QUILLET_KEYCHAIN
start_private_bus session "$work/bus"
pids+=("$private_bus_pid")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
wait_for 30 bus_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId ||
  fail "the session bus did not come up"
start_xvfb
start_openbox
start_trayer
start_atspi
export QUILLET_TIME_REFERENCE_URL=http://127.0.0.1:9/
keychain_file="$XDG_DATA_HOME/Quillet/keychain.json"
setup_link='otpauth://totp/New:one?secret=JBSWY3DPEHPK3PXP&issuer=New'

secrets_owned() {
  [[ $(bus_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets) == *true* ]]
}
# gnome-keyring's Secret Service as a session without a login keyring runs it.
start_keyring() {
  gnome-keyring-daemon --foreground --components=secrets >"$work/keyring.log" 2>&1 &
  keyring_pid=$!
  pids+=("$keyring_pid")
  wait_for 30 secrets_owned || fail "gnome-keyring did not come up"
}
stop_keyring() {
  kill "$keyring_pid"
  wait "$keyring_pid" 2>/dev/null || true
  wait_for 30 not secrets_owned || fail "gnome-keyring did not go"
}
not() { ! "$@"; }
shot() {
  if [ -n "${QUILLET_TEST_SHOTS:-}" ]; then
    mkdir -p "$QUILLET_TEST_SHOTS"
    import -window root "$QUILLET_TEST_SHOTS/$1.png" 2>/dev/null || true
  fi
}
# gnome-keyring's prompter shows its windows on this X server, and stays
# (GCR_PERSIST) rather than end a moment after its last prompt.
start_prompter() {
  GCR_PERSIST=1 /usr/libexec/gcr-prompter >"$work/prompter.log" 2>&1 &
  pids+=($!)
  wait_for 60 prompter_owned || fail "gcr-prompter did not come up: $(cat "$work/prompter.log")"
}
prompter_owned() {
  [[ $(bus_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.gnome.keyring.SystemPrompter) == *true* ]]
}
# The prompt on screen; its window id in $prompt.
wait_prompt() {
  prompt=$(find_window 60 --class '^gcr-prompter$') || fail "the keyring did not ask ($1)"
  xdotool windowactivate --sync "$prompt" 2>/dev/null || xdotool windowfocus --sync "$prompt"
}
dismiss_prompt() {
  wait_prompt "$1"
  xdotool key Escape
  wait_for 30 not prompt_shown || fail "the prompt stayed after Escape ($1)"
}
prompt_shown() { timeout 5 xdotool search --onlyvisible --class '^gcr-prompter$' >/dev/null 2>&1; }
# Types PASSWORD into the prompt (twice for a new keyring) and confirms.
answer_prompt() {
  local what=$1 password=$2 fields=$3
  wait_prompt "$what"
  xdotool type --delay 60 "$password"
  if ((fields == 2)); then
    xdotool key Tab
    xdotool type --delay 60 "$password"
  fi
  xdotool key Return
  wait_for 30 not prompt_shown || fail "the prompt stayed after its password ($what)"
}
default_collection() {
  bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default | tr -d ' '
}
lock_keyring() {
  local collection
  collection=$(default_collection)
  [[ $collection == */collection/* ]] || fail "no default collection to lock"
  bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.Lock "array:objpath:$collection" >/dev/null ||
    fail "could not lock the keyring"
}

start_quillet() {
  "$quillet" >"$work/quillet.log" 2>&1 &
  quillet_pid=$!
  pids+=("$quillet_pid")
  main=$(find_window 60 --name '^Quillet$') || fail "the main window did not appear"
}
stop_quillet() {
  kill "$quillet_pid"
  wait "$quillet_pid" 2>/dev/null || true
}
# Quillet says none of TEXT now, in any of its windows.
never_shows() {
  if a11y texts quillet | grep -qF "$1"; then fail "shows “$1” ($2)"; fi
}
# Clicks Quillet's icon docked in trayer (22 px wide) and waits for the
# tray panel (its footer's "Manage").
tray_icon() {
  local window
  for window in $(timeout 5 xdotool search --onlyvisible --class quillet 2>/dev/null); do
    eval "$(timeout 5 xdotool getwindowgeometry --shell "$window")"
    if [ "$WIDTH" = 22 ]; then
      echo "$((X + 11)) $((Y + 11))"
      return 0
    fi
  done
  return 1
}
open_tray_panel() {
  local where
  wait_for 30 tray_icon || fail "the icon is not docked in the tray"
  where=$(tray_icon)
  # shellcheck disable=SC2086
  xdotool mousemove $where click 1
  shows "Manage" || fail "the tray panel did not open"
}
count_of() { a11y texts quillet | grep -cxF "$1" || true; }
open_settings() {
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key --clearmodifiers ctrl+comma
  shows "Startup" || fail "Control+comma did not open Settings"
}
close_settings() {
  local settings
  settings=$(find_window 30 --name '^Settings$') || fail "Settings is not on screen"
  xdotool windowclose "$settings" 2>/dev/null || xdotool windowunmap "$settings"
  wait_gone '^Settings$' || fail "Settings stayed"
}
# Opens the add sheet from the window, pastes the link and presses Add.
add_through_sheet() {
  a11y press "quillet/Quillet" Add "push button" >/dev/null || fail "no Add button"
  find_window 30 --name '^Add account$' >/dev/null || fail "the add sheet did not open"
  a11y press "quillet/Add account" "Paste link" >/dev/null || fail "no Paste link mode"
  a11y fill "quillet/Add account" "$setup_link" >/dev/null || fail "the link field takes no text"
  a11y press "quillet/Add account" Add "push button" >/dev/null || fail "no Add in the sheet"
}

# 1. The first start, with no keyring yet: the prompt for its password.
start_keyring
# With no prompter to ask through, the keyring stays to be made: locked.
start_quillet
shows "Your keyring is locked." || fail "a keyring that could not ask is not told as locked"
never_shows "No accounts yet" "no prompter"
stop_quillet
start_prompter
start_quillet
dismiss_prompt "first start"
shows "Your keyring is locked." || fail "the dismissed prompt is not told as a locked keyring"
# The window active again makes Quillet read the keyring again: still locked.
xdotool windowactivate --sync "$main" 2>/dev/null || true
add_through_sheet
shows "Your keyring is locked, so nothing was added." ||
  fail "the add sheet does not say the keyring is locked"
shot first-start-add-sheet
never_shows "No accounts yet" "first start, prompt dismissed"
never_shows "Nothing was added." "first start, prompt dismissed"
a11y press "quillet/Add account" "Try Again" "push button" >/dev/null ||
  fail "the add sheet offers no Try Again"
answer_prompt "Try Again from the add sheet" "keyring pass" 2
[[ $(default_collection) == */collection/* ]] || fail "the keyring was not made"
a11y press "quillet/Add account" Add "push button" >/dev/null || fail "no Add after Try Again"
wait_gone '^Add account$' || fail "the add sheet stayed after the keyring was made"
shows "New" || fail "the account added is not listed"
open_settings
shows "The keyring was made when Quillet first opened it" ||
  fail "Settings does not say the keyring was made then"
shot first-start-settings
never_shows "unlocks them with your login" "keyring made at the first start"
close_settings
[ ! -e "$keychain_file" ] || fail "a keychain file was made beside the keyring"
stop_quillet
echo "keyring home: first start's prompt dismissed is a locked keyring; Try Again makes it"

# 2. The keyring locked at the next start: its unlock prompt.
"$seed" 3 >/dev/null || fail "could not seed the vault"
lock_keyring
start_quillet
dismiss_prompt "locked keyring"
shows "Your keyring is locked." || fail "the dismissed unlock is not told as a locked keyring"
xdotool windowactivate --sync "$main" 2>/dev/null || true
shows "Try Again" || fail "no Try Again for the locked keyring"
shot locked-window
never_shows "No accounts yet" "locked keyring"
never_shows "GitHub" "locked keyring"
# The tray panel says so too, with a Try Again of its own.
buttons=$(count_of "Try Again")
open_tray_panel
wait_for 30 test "$(count_of "Try Again")" -gt "$buttons" || fail "the tray panel offers no Try Again"
shows "Your keyring is locked." || fail "the tray panel does not say the keyring is locked"
never_shows "No accounts yet" "locked keyring, tray panel"
shot locked-tray-panel
xdotool key Escape
wait_for 30 test "$(count_of "Manage")" -eq 0 || fail "Escape did not close the tray panel"
a11y press quillet "Try Again" "push button" >/dev/null || fail "no Try Again button"
answer_prompt "Try Again" "keyring pass" 1
shows "GitHub" || fail "the accounts are not shown after the unlock"
open_settings
shows "It was locked when Quillet opened it, so it asked for its password" ||
  fail "Settings does not say the keyring asked for its own password"
close_settings
stop_quillet
echo "keyring home: the unlock dismissed is told; Try Again unlocks and lists the accounts"

# 3. A keyring that does not answer: stopped, as a keyring busy with a large
#    store answers late.
kill -STOP "$keyring_pid"
start_quillet
shows "Waiting for your keyring…" 60 || fail "the window does not say it waits for the keyring"
shot waiting-window
never_shows "No accounts yet" "keyring not answering"
[ ! -e "$keychain_file" ] || fail "a keychain file was made while the keyring did not answer"
# D-Bus gives up on a call after 25 s.
shows "Your keyring did not answer in time" 120 || fail "the time-out is not told"
never_shows "No accounts yet" "keyring timed out"
shot timed-out-window
# Try Again waits for the keyring anew, and it answers meanwhile.
a11y press quillet "Try Again" "push button" >/dev/null || fail "no Try Again after the time-out"
shows "Opening your keyring…" || fail "Try Again does not wait for the keyring again"
kill -CONT "$keyring_pid"
shows "GitHub" 60 || fail "Try Again did not show the accounts once the keyring answered"
[ ! -e "$keychain_file" ] || fail "a keychain file was made"
open_settings
shows "Accounts are kept in your keyring (Secret Service)" ||
  fail "Settings does not say the keyring keeps the accounts"
close_settings
stop_quillet
echo "keyring home: a keyring that answers late is waited for, then Try Again"

# 4. The file forced while the keyring answers.
QUILLET_KEYCHAIN=file start_quillet
open_settings
shows "QUILLET_KEYCHAIN=file is set, so your TOTP/HOTP secrets are kept in $keychain_file." ||
  fail "Settings does not say the file is forced"
shows "They are not encrypted" || fail "Settings does not say the file is not encrypted"
never_shows "No Secret Service" "file forced"
shows "without QUILLET_KEYCHAIN=file" || fail "Settings does not say how to use the keyring"
shot forced-file-settings
close_settings
stop_quillet
rm -rf "$XDG_DATA_HOME/Quillet/keychain.json"
echo "keyring home: the forced file says so"

# 5. No Secret Service on the session at all.
stop_keyring
start_quillet
shows "No Secret Service runs on this desktop" || fail "the window does not say why the file is used"
shows "not encrypted" || fail "the window does not say the file is not encrypted"
shows "No accounts yet" || fail "the new file keychain is not an empty vault"
shot no-service-window
open_settings
shows "Accounts are kept in a file on this computer, not encrypted" ||
  fail "Settings does not say the file is not encrypted"
shows "install a Secret Service" || fail "Settings does not say how to keep them in a keyring"
close_settings
stop_quillet
echo "keyring home: without a Secret Service the file keychain says what it is"
