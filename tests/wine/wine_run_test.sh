#!/bin/sh
# Usage: wine_run_test.sh WINE_RUN
# wine-run.sh as ctest runs the Windows unit tests through it, with a wine
# that fails its first starts as told: a start Wine's loader failed is made
# once more and listed, any other failure is not, and a status is said.
set -eu
run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/prefix"
touch "$work/prefix/.ready"
# No wine server: the warm-up start is skipped.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/wineserver"
# The fake wine: counts its starts and fails the first $FAILS of them with
# $SAYS on stderr.
cat >"$work/bin/wine" <<'FAKE'
#!/bin/sh
n=$(($(cat "$STARTS" 2>/dev/null || echo 0) + 1))
echo "$n" >"$STARTS"
if [ "$n" -le "$FAILS" ]; then echo "$SAYS" >&2; exit 1; fi
echo "ran $*"
FAKE
chmod +x "$work/bin/wineserver" "$work/bin/wine"
loader="err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"
failed=0
check() { # check NAME FAILS SAYS STATUS STARTS RECOVERIES
    rm -f "$work/starts" "$work/recoveries" "$work/err"
    status=0
    PATH="$work/bin:$PATH" STARTS="$work/starts" FAILS=$2 SAYS=$3 TARVICK_WINE_RUN_STATUS=1 \
        TARVICK_RECOVERY_LOG="$work/recoveries" "$run" "$work/prefix" wine test.exe >/dev/null 2>"$work/err" || status=$?
    starts=$(cat "$work/starts")
    recoveries=$(cat "$work/recoveries" 2>/dev/null | wc -l)
    said=$(grep -c "ended with status" "$work/err" || true)
    want_said=0
    [ "$4" -eq 0 ] || want_said=1
    if [ "$status" != "$4" ] || [ "$starts" != "$5" ] || [ "$recoveries" != "$6" ] || [ "$said" != "$want_said" ]; then
        echo "FAIL $1: status $status (want $4), starts $starts (want $5), recoveries listed $recoveries (want $6)," \
             "status said $said (want $want_said); stderr:" >&2
        cat "$work/err" >&2
        failed=1
    fi
}
check "a clean start" 0 "" 0 1 0
check "the loader failed once" 1 "$loader" 0 2 1
check "the loader failed twice" 2 "$loader" 1 2 1
check "another failure" 1 "wine: could not load kernel32.dll, status c0000135" 1 1 0
exit "$failed"
