#!/usr/bin/env bash
# Files are the user's alone whatever umask the programs start with: the real
# program and larkspur-host, each started under umask 000, on a private X
# server, driven over AT-SPI as a user drives them. Quillet starts, "Launch
# Quillet at login" is switched on in Settings, a backup is exported through
# the file dialog and the restore's file dialog opened and cancelled (Qt
# then writes its own settings, which name the backup's folder), the host
# fills a code; then no file or folder under the session's
# home and XDG folders may be read or written by anybody else. A second start
# finds the autostart entry, Qt's settings and Quillet's data folder left
# open to others by an earlier run, and closes them.
# Everything else the test starts runs under umask 077, so whatever is open
# to others came from the two programs.
# Run inside tests/with-session.sh.
# Usage: private_files.sh QUILLET SEED_VAULT HOST ARTIFACT_DIR
set -euo pipefail
quillet=$1
seed=$2
host=$3
artifacts=$4
mkdir -p "$artifacts"
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "private files test: $*" >&2
  [ -f "$work/quillet.log" ] && sed 's/^/quillet: /' "$work/quillet.log" >&2
  import -window root "$artifacts/private-files-failure.png" 2>/dev/null || true
  exit 1
}
umask 077
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"
start_xvfb
start_openbox
start_atspi
export QUILLET_TIME_REFERENCE_URL=http://127.0.0.1:9/
# The program's umask, not ours; the process is the program itself.
open_to_others='umask 000; exec "$0" "$@"'

shows() { a11y wait quillet "$1" >/dev/null; }

id=$("$seed" --hotp-account Acme 5) || fail "could not seed the vault"

start_quillet() {
  sh -c "$open_to_others" "$quillet" >"$work/quillet.log" 2>&1 &
  quillet_pid=$!
  pids+=($quillet_pid)
  main=$(find_window 60 --name '^Quillet$') || fail "the main window did not appear"
}
stop_quillet() {
  kill "$quillet_pid" || fail "Quillet had ended"
  wait "$quillet_pid" 2>/dev/null || true
}
identities="$XDG_DATA_HOME/Quillet/credential-identities.json"
start_quillet
wait_for 60 test -s "$identities" || fail "no AutoFill identities were registered"

xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+comma
shows "Startup" || fail "Control+comma did not open Settings"
a11y toggle "quillet/Settings" "Launch Quillet at login" on || fail "no \"Launch Quillet at login\""
entry="$XDG_CONFIG_HOME/autostart/quillet.desktop"
wait_for 30 test -s "$entry" || fail "no autostart entry was written"

a11y press quillet "Export encrypted backup…" "push button" || fail "no Export encrypted backup…"
a11y fill "quillet/Choose a backup password" "a long backup password" 1 || fail "no password field"
a11y fill "quillet/Choose a backup password" "a long backup password" 2 || fail "no confirmation field"
a11y press "quillet/Choose a backup password" Export "push button" || fail "no Export"
find_window 60 --name '^Export encrypted backup$' >/dev/null || fail "no file dialog"
a11y press "quillet/Export encrypted backup" Save "push button" || fail "no Save"
backup() { find "$HOME" -name '*.qvault' -print -quit; }
written() { [ -n "$(backup)" ]; }
wait_for 60 written || fail "no backup was written"
# The restore's file dialog goes when it closes, and Qt keeps its folder in
# its own settings then.
a11y press quillet "Import backup…" "push button" || fail "no Import backup…"
find_window 60 --name '^Import backup$' >/dev/null || fail "no file dialog to restore from"
a11y press "quillet/Import backup" Cancel "push button" || fail "no Cancel in the restore's file dialog"
qt_settings="$XDG_CONFIG_HOME/QtProject.conf"
wait_for 30 test -s "$qt_settings" || fail "Qt wrote no settings of its own after the file dialog"

# The host fills the account's code: its keychain lock, the timeline, Qt's
# caches.
out=$(printf '{"entry":"provideWithoutUserInteraction","request":{"kind":"oneTimeCode","recordIdentifier":"%s"}}' \
  "$id" | sh -c "$open_to_others" "$host") || fail "the host did not fill"
code=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["code"])' "$out")
[ "$code" = "$(oathtool --hotp --counter=5 3132333435363738393031323334353637383930)" ] ||
  fail "the host filled another code"
stop_quillet

# Every file and folder below the session's own, links aside.
open_files() {
  find "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" -mindepth 1 \
    ! -type l -perm /077 -printf '%m %p\n'
}
for made in "$entry" "$(dirname "$entry")" "$qt_settings" "$(backup)" "$XDG_DATA_HOME/Quillet" \
  "$XDG_DATA_HOME/Quillet/keychain.transaction.lock" "$identities" "$XDG_CONFIG_HOME/tarnwick/Quillet.conf"; do
  [ -e "$made" ] || fail "$made was never written: the test proves nothing"
done
left=$(open_files)
[ -z "$left" ] || fail "open to others after a run under umask 000:
$left"
echo "private files: nothing the programs made is open to others"

# An earlier run under a permissive umask left them open.
chmod 0666 "$entry" "$qt_settings"
chmod 0777 "$(dirname "$entry")" "$XDG_DATA_HOME/Quillet"
start_quillet
closed() {
  [ "$(stat -c %a "$entry")" = 600 ] && [ "$(stat -c %a "$qt_settings")" = 600 ] &&
    [ "$(stat -c %a "$(dirname "$entry")")" = 755 ] && [ "$(stat -c %a "$XDG_DATA_HOME/Quillet")" = 700 ]
}
wait_for 60 closed || fail "left open at the next start: $(stat -c '%a %n' "$entry" "$qt_settings" \
  "$(dirname "$entry")" "$XDG_DATA_HOME/Quillet")"
stop_quillet
echo "private files test passed"
