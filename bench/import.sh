#!/usr/bin/env bash
# The real program importing COUNT accounts, with its main window open and its
# icon docked in trayer's tray under openbox, on the file backend: the time
# until the import is done and the program is idle again, the most memory it
# held above what it held before (VmHWM, reset first), and what it still holds
# a few seconds after. FORMAT is what is imported:
#   2fas, aegis, bitwarden, proton  that app's plain export, opened from the
#                                   add sheet
#   links                           a text file of otpauth:// links, one a
#                                   line, opened from the add sheet
#   backup                          the program's own encrypted backup,
#                                   restored through Settings' "Import backup…"
# Driven as a user does: Ctrl+N or Ctrl+comma, the buttons over AT-SPI, the
# path typed into the file dialog, Enter, a backup's password typed.
# Run inside tests/with-session.sh (a private D-Bus for the accessibility bus):
#   tests/with-session.sh bench/import.sh build/ci/app/quillet [COUNT] [RUNS] [FORMAT]
set -euo pipefail
quillet=$1
count=${2:-50000}
runs=${3:-1}
format=${4:-2fas}
fail() {
  echo "import benchmark: $*" >&2
  [ -f "$work/quillet.log" ] && sed 's/^/quillet: /' "$work/quillet.log" | tail -n 20 >&2
  exit 1
}
# shellcheck source=../tests/support/desktop.sh
source "$(dirname "$0")/../tests/support/desktop.sh"
start_xvfb
start_atspi
start_openbox
start_trayer
export QUILLET_KEYCHAIN=file
export QUILLET_TIME_REFERENCE_URL=http://127.0.0.1:9/

# The file: as each app writes its plain export (members, nesting, value
# forms), but compact: an Aegis or Bitwarden export of 50,000 entries written
# with the apps' own indentation is over the 16 MiB an opened text may hold,
# and is refused whole. A random secret each.
case $format in
  2fas) export_file=$work/export.2fas ;;
  aegis | bitwarden | proton) export_file=$work/$format.json ;;
  links) export_file=$work/links.txt ;;
  backup) export_file=$work/accounts.qvault ;;
  *) fail "no format $format" ;;
esac
# The backup's password, typed into the program's password sheet.
backup_password=correct-horse-battery
python3 - "$count" "$export_file" "$format" <<'EOF'
import base64, json, os, sys, uuid
count, path, form = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def secret():
    return base64.b32encode(os.urandom(10)).decode()
def link(i, explicit=True):
    tail = "&algorithm=SHA1&digits=6&period=30" if explicit else ""
    return f"otpauth://totp/Service%20{i}:user{i}?secret={secret()}&issuer=Service%20{i}{tail}"
def write(document):
    with open(path, "w") as f:
        json.dump(document, f, separators=(",", ":"))
if form == "links":
    with open(path, "w") as f:
        for i in range(count):
            f.write(link(i, explicit=False) + "\n")
elif form == "2fas":
    write({"services": [{
        "name": f"Service {i}",
        "secret": secret(),
        "updatedAt": 1700000000000 + i,
        "otp": {"account": f"user{i}", "issuer": f"Service {i}", "digits": 6, "period": 30,
                "algorithm": "SHA1", "tokenType": "TOTP"},
        "order": {"position": i},
    } for i in range(count)], "updatedAt": 1700000100000, "schemaVersion": 4,
        "appVersionCode": 5000002, "appVersionName": "5.0.0", "appOrigin": "android",
        "groups": []})
elif form == "aegis":
    write({"version": 1, "header": {"slots": None, "params": None},
           "db": {"version": 3, "entries": [{
               "type": "totp", "uuid": str(uuid.uuid4()), "name": f"user{i}",
               "issuer": f"Service {i}", "note": "", "favorite": False, "icon": None,
               "info": {"secret": secret(), "algo": "SHA1", "digits": 6, "period": 30},
               "groups": []} for i in range(count)], "groups": []}})
elif form == "bitwarden":
    # Half the codes a bare secret (the item named "issuer: account"), half
    # an otpauth:// link: Bitwarden keeps either.
    write({"encrypted": False, "folders": [], "items": [{
        "id": str(uuid.uuid4()), "organizationId": None, "folderId": None, "type": 1,
        "reprompt": 0, "name": f"Service {i}: user{i}", "notes": None, "favorite": False,
        "login": {"uris": [], "username": None, "password": None,
                  "totp": secret() if i % 2 == 0 else link(i)},
        "collectionIds": None} for i in range(count)]})
elif form == "proton":
    write({"version": 1, "entries": [{
        "id": str(uuid.uuid4()),
        "content": {"uri": link(i), "entry_type": "Totp", "name": f"user{i}"},
        "note": None} for i in range(count)]})
elif form == "backup":
    # The accounts as the program's backup holds them, sealed below by the
    # tests' own backup writer.
    write([{
        "id": str(uuid.uuid4()).upper(), "name": f"user{i}", "issuer": f"Service {i}",
        "secret": base64.b64encode(os.urandom(20)).decode(), "type": "totp",
        "algorithm": "SHA1", "digits": 6, "period": 30, "counter": 0,
        "createdAt": 700000000.0 + i, "isFavorite": False, "note": "", "isSteam": False,
        "recoveryCodes": "", "useCount": 0} for i in range(count)])
EOF
if [ "$format" = backup ]; then
  mv "$export_file" "$work/accounts.json"
  printf '%s\n' "$backup_password" |
    /usr/bin/python3 "$(dirname "$0")/../tests/intake/backup_tool.py" encrypt \
      "$work/accounts.json" "$export_file" || fail "could not write the backup"
  rm -f "$work/accounts.json"
fi

kib() { awk -v field="$2:" '$1 == field {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# The program used no processor time over a second.
idle() {
  local before
  before=$(cpu_ticks "$1")
  sleep 1
  [ "$(cpu_ticks "$1")" = "$before" ]
}
sheet_gone() { no_window '^Add account$'; }

# The export opened from the add sheet's Paste link mode; returns once the
# sheet is gone.
import_from_sheet() {
  xdotool key ctrl+n
  find_window 30 --name '^Add account$' >/dev/null || fail "Ctrl+N did not open the add sheet"
  a11y press quillet "Paste link" >/dev/null || fail "no Paste link mode"
  a11y press quillet/"Add account" "Open a .2fas / .json / .txt file…" "push button" >/dev/null \
    || fail "no button to open a file"
  a11y wait quillet "File name:" >/dev/null || fail "no file dialog"
  a11y fill quillet "$export_file" "File name:" >/dev/null || fail "no file name field"
  dialog=$(find_window 30 --name '^Open$') || fail "no file dialog window"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  start=$(date +%s%3N)
  xdotool key Return
  wait_for 900 sheet_gone || fail "the add sheet stayed open: $(a11y texts quillet/'Add account' 2>&1 | head -n 5)"
}

# The backup restored from Settings: Ctrl+comma, "Import backup…", the path
# typed into the file dialog, the password typed a key at a time into the
# sheet that asks for it, Enter; returns once the program says how many
# accounts it restored.
restore_from_settings() {
  xdotool key ctrl+comma
  find_window 30 --name '^Settings$' >/dev/null || fail "Ctrl+comma did not open Settings"
  a11y press quillet/Settings "Import backup…" "push button" >/dev/null \
    || fail "no Import backup button"
  a11y wait quillet/"Import backup" "File name:" >/dev/null || fail "no file dialog"
  a11y fill quillet/"Import backup" "$export_file" "File name:" >/dev/null \
    || fail "no file name field"
  dialog=$(find_window 30 --name '^Import backup$') || fail "no file dialog window"
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  xdotool key Return
  sheet=$(find_window 60 --name '^Enter the backup password$') || fail "no password sheet"
  xdotool windowfocus --sync "$sheet" 2>/dev/null || true
  xdotool type --delay 120 "$backup_password"
  start=$(date +%s%3N)
  xdotool key Return
  # The alert that tells the outcome, looked for as a window: reading the
  # whole program over AT-SPI while it lists the accounts would slow it.
  find_window 900 --name '^Backup$' >/dev/null || fail "the restore did not end"
  a11y wait quillet/Backup "Imported $count accounts." >/dev/null \
    || fail "the restore did not import $count accounts: $(a11y texts quillet/Backup 2>&1 | head -n 5)"
}

for run in $(seq "$runs"); do
  rm -rf "${XDG_DATA_HOME:?}/Quillet" "${XDG_DATA_HOME:?}/tarnwick" "${XDG_CONFIG_HOME:?}/tarnwick"
  "$quillet" >"$work/quillet.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  main=$(find_window 60 --name '^Quillet$') || fail "the main window did not appear"
  wait_for 60 idle "$pid" || fail "the program did not settle after its start"
  sleep 2
  before=$(kib "$pid" VmRSS)
  # From here on VmHWM counts from the present resident size.
  echo 5 >"/proc/$pid/clear_refs"

  xdotool windowfocus --sync "$main" 2>/dev/null || true
  if [ "$format" = backup ]; then
    restore_from_settings
  else
    import_from_sheet
  fi
  wait_for 900 idle "$pid" || fail "the program did not settle after the import"
  # Less the second of quiet that told it was done.
  done_at=$(($(date +%s%3N) - 1000))
  peak=$(kib "$pid" VmHWM)
  sleep 5
  held=$(kib "$pid" VmRSS)
  stored=$(grep -o '"account"' "$XDG_DATA_HOME"/Quillet/keychain.json 2>/dev/null | wc -l || true)
  echo "run $run: $count entries ($format) imported in $((done_at - start)) ms;" \
    "before $((before / 1024)) MiB; peak $(((peak - before) / 1024)) MiB above it;" \
    "held after $(((held - before) / 1024)) MiB above it ($((held / 1024)) MiB); items in the file: $stored"
  # Every account is an item, beside the vault's own few (the order).
  [ "$stored" -ge "$count" ] || fail "the keychain file holds $stored items, fewer than $count"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
