# shellcheck shell=bash
# Sourced by the wrappers that run a test program: the program keeps its own
# files (the identities file, the keychain's lock, settings) in a home of its
# own under ROOT, never in the home of whoever runs the tests, unless a
# session around it made one already.
# Usage: own_home ROOT
own_home() {
  [[ -n ${QUILLET_TEST_HOME:-} ]] && return 0
  export QUILLET_TEST_HOME="$1"
  export XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" XDG_CACHE_HOME="$1/cache"
}
