#!/bin/sh
# Usage: wine-run.sh PREFIX WINE PROGRAM [ARGS...]
# Runs a Windows program under wine in PREFIX, making the prefix first if it
# is not there yet. Quiet, and with no Mono or Gecko download attempted.
# TARVICK_WINE_VERSION (win7, win10, ...) sets the Windows version a new
# prefix reports; without it, wine's own default. TARVICK_WINE_RUN_STATUS
# set: a status other than zero is said on stderr.
set -eu
prefix=$1
wine=$2
shift 2

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -e "$prefix/.ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    # One maker at a time; the others wait for it.
    (
        flock -w 600 9
        if [ ! -e "$prefix/.ready" ]; then
            rm -rf "$prefix"
            log="$prefix.log"
            # The registry is written out when the server ends.
            version=${TARVICK_WINE_VERSION:-}
            if ! { env -u DISPLAY timeout 300 "$wine" wineboot -i \
                   && { [ -z "$version" ] || env -u DISPLAY timeout 120 "$wine" winecfg -v "$version"; } \
                   && timeout 60 wineserver -w; } >"$log" 2>&1; then
                echo "wine-run.sh: cannot make the wine prefix $prefix:" >&2
                cat "$log" >&2
                exit 1
            fi
            touch "$prefix/.ready"
        fi
    ) 9>"$prefix.lock"
fi
# Wine's server and services keep the output of the process that started
# them open for as long as they live, and a caller reading to its end (ctest,
# a pipe) would wait seconds after every run. So a new server is started
# here, away from that output, and a first silent run starts the services;
# the server then stays 10 s after its last program, ready for the next.
if wineserver -p10 </dev/null >/dev/null 2>&1; then
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
# Where the caller sees only the output and "Failed" (ctest), the status is
# said too: a program that ended before its first word still tells how.
if [ -n "${TARVICK_WINE_RUN_STATUS:-}" ]; then
    status=0
    "$wine" "$@" || status=$?
    [ "$status" -eq 0 ] || echo "wine-run.sh: wine $1 ended with status $status" >&2
    exit "$status"
fi
exec "$wine" "$@"
