#!/bin/sh
# Usage: prepare-prefixes.sh WINDOWS_BUILD_DIR WINE WINE_RUN
# Boots the wine prefix of each Windows the tests play, before the first of
# them starts, and stops its server and services: a boot, and what it leaves
# running for a while after, would load the machine under the first flights.
set -eu
dir=${TARVICK_WINDOWS_BUILD_DIR:-$1}
wine=${TARVICK_WINE:-$2}
run=$3
if [ ! -e "$dir/tarvick_scripted.exe" ]; then
    echo "no Windows build in $dir: the Wine tests say so themselves"
    exit 0
fi
for version in win7 win10; do
    prefix="$dir/wineprefix-$version"
    env -u DISPLAY TARVICK_WINE_VERSION="$version" "$run" "$prefix" "$wine" cmd /c exit
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$prefix" timeout 30 wineserver -w
done
