#!/bin/sh
# Usage: wine-run.sh PREFIX WINE PROGRAM [ARGS...]
# Runs a Windows program under wine in PREFIX, making the prefix first if it
# is not there yet. Quiet, and with no Mono or Gecko download attempted.
# TARVICK_WINE_VERSION (win7, win10, ...) sets the Windows version a new
# prefix reports; without it, wine's own default. TARVICK_WINE_RUN_STATUS
# set: a status other than zero is said on stderr, and a start Wine's loader
# failed is made again (below).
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
# Where the caller keeps the whole output and sees only it and "Failed"
# (ctest), the status is said too: a program that ended before its first word
# still tells how. And Wine's loader now and then cannot place the shared
# user data where every Windows process has it (c0000018, about one start in
# 6000 here), so the process ends before the program's first instruction:
# that start is made once more, and listed with the run's recoveries.
if [ -n "${TARVICK_WINE_RUN_STATUS:-}" ]; then
    err=$(mktemp)
    trap 'rm -f "$err"' EXIT
    for try in first again; do
        status=0
        "$wine" "$@" 2>"$err" || status=$?
        cat "$err" >&2
        if [ "$try" = first ] && [ "$status" -ne 0 ] && grep -q "failed to map the shared user data" "$err"; then
            echo "wine-run.sh: wine failed to start $1 (it could not map the shared user data); started again" \
                | tee -a "${TARVICK_RECOVERY_LOG:-/dev/null}" >&2
            continue
        fi
        break
    done
    [ "$status" -eq 0 ] || echo "wine-run.sh: wine $1 ended with status $status" >&2
    exit "$status"
fi
exec "$wine" "$@"
