#!/usr/bin/env bash
# The real program while its device clock is set back and forth under it
# (libfaketime, the steady clock left true as it is in life), with a time
# reference on loopback that keeps the true time: every code the tray panel
# shows is oathtool's at the reference's time, and its banner says how far
# the clock is off and whether codes are corrected (clock_jumps.py).
# As root it runs in a network namespace of its own, where only loopback is
# reached.
# Usage: clock_jumps.sh WITH_SESSION QUILLET_BINARY SEED_BINARY
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} != --inside ]]; then
  with_session=$1
  shift
  if [[ -z ${QUILLET_PRIVATE_NETWORK:-} && $(id -u) == 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n env QUILLET_PRIVATE_NETWORK=1 "$0" "$with_session" "$@"
  fi
  if [[ -n ${QUILLET_PRIVATE_NETWORK:-} ]]; then
    ip link set lo up 2>/dev/null || /usr/bin/python3 - <<'EOF'
import fcntl, socket, struct
# ip(8) missing: SIOCGIFFLAGS then SIOCSIFFLAGS with IFF_UP.
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sh", fcntl.ioctl(s, 0x8913, struct.pack("16sh", b"lo", 0)))[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sh", b"lo", flags | 1))
EOF
  fi
  exec "$with_session" "$0" --inside "$@"
fi
shift
quillet=$1
seed=$2
fail() {
  echo "clock test: $*" >&2
  for log in quillet reference openbox; do
    [ -f "$work/$log.log" ] && sed "s/^/$log: /" "$work/$log.log" >&2
  done
  exit 1
}
# shellcheck source=../support/desktop.sh
source "$here/../support/desktop.sh"

faketime=
for candidate in /usr/lib/*/faketime/libfaketimeMT.so.1 /usr/lib/faketime/libfaketimeMT.so.1; do
  [ -f "$candidate" ] && faketime=$candidate && break
done
[ -n "$faketime" ] || fail "libfaketime is not installed"
command -v oathtool >/dev/null || fail "oathtool is not installed"

start_xvfb
start_atspi
start_openbox
start_trayer
"$seed" 6 >/dev/null || fail "could not seed the vault"

# The time reference: the true time in every answer's Date header, and a
# line in its log for each request.
/usr/bin/python3 -u - "$work/reference.port" "$work/requests" >"$work/reference.log" 2>&1 <<'EOF' &
import http.server, sys
class Reference(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        self.send_response(200)  # with the Date header, at the true time
        self.send_header("Content-Length", "0")
        self.end_headers()
        with open(sys.argv[2], "a") as log:
            log.write(self.command + "\n")
    do_GET = do_HEAD
    def log_message(self, *arguments):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Reference)
with open(sys.argv[1] + ".new", "w") as port:
    port.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".new", sys.argv[1])
server.serve_forever()
EOF
pids+=($!)
wait_for 30 test -s "$work/reference.port" || fail "the time reference did not start"
: >"$work/requests"

# The device clock starts 45 s slow; clock_jumps.py moves it.
echo "-45" >"$work/faketime"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# Under the sanitizers the preloaded clock stands ahead of their runtime.
LD_PRELOAD=$faketime FAKETIME_TIMESTAMP_FILE="$work/faketime" FAKETIME_NO_CACHE=1 \
  FAKETIME_DONT_FAKE_MONOTONIC=1 \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  QUILLET_TIME_REFERENCE_URL="http://127.0.0.1:$(cat "$work/reference.port")/" \
  "$quillet" >"$work/quillet.log" 2>&1 &
pids+=($!)

/usr/bin/python3 -u "$here/clock_jumps.py" "$work/faketime" "$work/requests" ||
  fail "the codes or the banner did not follow the clock"
echo "clock test passed"
