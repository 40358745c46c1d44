#!/usr/bin/env bash
# Runs a command on a private X server under openbox, with trayer's XEmbed
# tray docked at the top right: the work area openbox tells leaves the tray
# out, as a desktop's panel does.
# Usage: with_tray.sh COMMAND [ARGS...]
set -euo pipefail
fail() {
  echo "with_tray: $*" >&2
  exit 1
}
# shellcheck source=tests/support/desktop.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/desktop.sh"
start_xvfb
start_openbox
start_trayer
"$@"
