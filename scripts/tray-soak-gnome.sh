#!/usr/bin/env bash
# Opens and closes Quillet's tray panel CYCLES times (default 300) under a
# headless GNOME Shell with its AppIndicator extension, as the extension does
# on a click (the item's Activate, and the menu's "Open Quillet" entry, in
# turn), and prints Quillet's resident memory (VmRSS, kB) every 25 openings.
# A run by hand, not a test: GNOME Shell is not among the project's
# dependencies (apt-get install gnome-shell gnome-shell-extension-appindicator).
#
# GNOME Shell runs on a private session bus with a private system bus (it
# reads logind there and finds nothing), a fresh HOME and XDG folders, and a
# Mutter remote-desktop session that gives its seat a keyboard and a pointer:
# between the opening and the closing a click and a Shift press reach the
# panel, so that it has the keyboard and Qt asks the compositor for
# activation tokens, as on a desktop. WRAP prefixes Quillet's command line
# (e.g. WRAP="heaptrack -o /tmp/quillet" or WRAP="env WAYLAND_DEBUG=1").
# Usage: scripts/tray-soak-gnome.sh [CYCLES] [BUILD_FOLDER]   (default build/ci)
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=tests/private-bus.sh
source "$here/../tests/private-bus.sh"

# The soak itself, with WAYLAND_DISPLAY set and GNOME Shell up.
if [[ ${1:-} == --in-shell ]]; then
  cycles=$2 build=$3 root=$SOAK_ROOT
  "$build/tests/app/quillet_seed_vault" 3 >/dev/null || { echo "could not seed the vault"; exit 1; }
  # The remote-desktop session lives as long as this client, which reads
  # one action a line from the pipe.
  cat >"$root/input.js" <<'JS'
const {Gio, GLib} = imports.gi;
const bus = Gio.DBus.session;
const call = (path, iface, method, args) => bus.call_sync('org.gnome.Mutter.RemoteDesktop', path,
    iface, method, args, null, 0, -1, null);
const session = call('/org/gnome/Mutter/RemoteDesktop', 'org.gnome.Mutter.RemoteDesktop',
    'CreateSession', null).deep_unpack()[0];
const S = 'org.gnome.Mutter.RemoteDesktop.Session';
call(session, S, 'Start', null);
call(session, S, 'NotifyPointerMotionRelative', new GLib.Variant('(dd)', [1, 1]));
const input = new Gio.DataInputStream({base_stream: new Gio.UnixInputStream({fd: 0})});
const loop = new GLib.MainLoop(null, false);
function next() {
    input.read_line_async(0, null, (stream, result) => {
        const [line] = stream.read_line_finish_utf8(result);
        if (line === null) { loop.quit(); return; }
        if (line === 'click') {
            call(session, S, 'NotifyPointerButton', new GLib.Variant('(ib)', [0x110, true]));
            call(session, S, 'NotifyPointerButton', new GLib.Variant('(ib)', [0x110, false]));
        } else if (line === 'shift') {
            call(session, S, 'NotifyKeyboardKeysym', new GLib.Variant('(ub)', [0xffe1, true]));
            call(session, S, 'NotifyKeyboardKeysym', new GLib.Variant('(ub)', [0xffe1, false]));
        }
        next();
    });
}
next();
loop.run();
JS
  mkfifo "$root/input"
  gjs "$root/input.js" <"$root/input" >"$root/input.log" 2>&1 &
  input_pid=$!
  exec 7>"$root/input"
  QT_QPA_PLATFORM=wayland ${WRAP:-} "$build/app/quillet" >"$root/quillet.log" 2>&1 &
  launched=$!
  registered() {
    bus_call --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
      string:RegisteredStatusNotifierItems | grep -o 'org.kde.StatusNotifierItem-[0-9]*-1'
  }
  wait_until 600 registered || { echo "Quillet's item never reached the extension"; exit 1; }
  item=$(registered | head -n1)
  pid=${item#org.kde.StatusNotifierItem-}
  pid=${pid%-1}
  sleep 3
  rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
  activate() {
    bus_call --dest="$item" /StatusNotifierItem org.kde.StatusNotifierItem.Activate int32:0 int32:0 >/dev/null
  }
  open_from_menu() {
    bus_call --dest="$item" /MenuBar com.canonical.dbusmenu.Event int32:1 string:clicked \
      variant:int32:0 uint32:0 >/dev/null
  }
  echo "openings rss_kB"
  echo "0 $(rss)"
  status=0
  for ((c = 1; c <= cycles; c++)); do
    if ((c % 2)); then open_from_menu; else activate; fi
    sleep 0.25
    echo click >&7
    sleep 0.1
    echo shift >&7
    sleep 0.1
    # The panel has been open a moment: the item's click closes it, and
    # the next click waits past the guard against a closing click.
    activate
    sleep 0.4
    if [[ ! -e /proc/$pid ]]; then
      echo "Quillet ended at opening $c"
      tail -n 20 "$root/quillet.log"
      status=1
      break
    fi
    ((c % 25 == 0)) && echo "$c $(rss)"
  done
  kill "$launched" 2>/dev/null
  wait "$launched" 2>/dev/null
  exec 7>&-
  kill "$input_pid" 2>/dev/null
  exit "$status"
fi

# The bus's part: the system bus, the keyring, GNOME Shell, the soak.
if [[ ${1:-} == --in-bus ]]; then
  shift
  root=$SOAK_ROOT
  shell_pid=
  system_bus_pid=
  session_keyring_pid=
  cleanup() {
    set +e
    [[ -n $shell_pid ]] && kill "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
    stop_bus_services
    [[ -n $session_keyring_pid ]] && kill "$session_keyring_pid" 2>/dev/null
    [[ -n $system_bus_pid ]] && kill "$system_bus_pid" 2>/dev/null
  }
  trap cleanup EXIT
  start_private_bus system "$root/system_bus"
  system_bus_pid=$private_bus_pid
  wait_until 50 test -S "$root/system_bus"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/system_bus
  start_session_keyring "$root/keyring.log"
  gsettings set org.gnome.shell disable-user-extensions false
  gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
  socket=quillet-gnome-$$
  gnome-shell --headless --wayland --wayland-display "$socket" --virtual-monitor 1280x800 \
    >"$root/shell.log" 2>&1 &
  shell_pid=$!
  export WAYLAND_DISPLAY=$socket
  shell_up() {
    bus_call --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
      org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:ProtocolVersion
  }
  if ! wait_until 600 shell_up; then
    echo "GNOME Shell or its AppIndicator extension did not come up" >&2
    tail -n 40 "$root/shell.log" >&2
    exit 1
  fi
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE HOME \
    XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME DBUS_SYSTEM_BUS_ADDRESS
  "$self" --in-shell "$@"
  exit $?
fi

cycles=${1:-300}
build=$(cd "${2:-$here/../build/ci}" && pwd)
for tool in gnome-shell gjs gsettings dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
[[ -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ]] ||
  { echo "the AppIndicator extension is not installed" >&2; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/quillet-gnome.XXXXXX")
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/run"
chmod 700 "$root/run"
export SOAK_ROOT=$root HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config \
  XDG_CACHE_HOME=$root/cache XDG_RUNTIME_DIR=$root/run XDG_CURRENT_DESKTOP=GNOME \
  XDG_SESSION_TYPE=wayland
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM GNOME_KEYRING_CONTROL SSH_AUTH_SOCK \
  DBUS_SESSION_BUS_ADDRESS XAUTHORITY
echo "logs in $root" >&2
dbus-run-session -- "$self" --in-bus "$cycles" "$build" 2>>"$root/bus.log"
