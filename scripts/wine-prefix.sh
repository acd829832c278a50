#!/usr/bin/env bash
# Makes sure that PREFIX is a complete Wine prefix (Wine's setup folder, about 1.3 GB), making
# it when it is missing or was left half-made: a first run interrupted during Wine's setup
# leaves a folder in which no program starts ("could not load kernel32.dll"). A prefix is made
# in a folder beside it, marked complete once Wine has written all of it, and only then moved
# into place; a prefix without the mark is removed and made again. Safe to call from several
# processes at once.
#
#   scripts/wine-prefix.sh PREFIX
set -euo pipefail
prefix=$1
mark=.quentar-prefix-complete
[ -f "$prefix/$mark" ] && exit 0
mkdir -p "$(dirname "$prefix")"
exec 9> "$prefix.lock"
flock 9
[ -f "$prefix/$mark" ] && exit 0  # another caller made it meanwhile
partial="$prefix.partial"
# Ends the server of a prefix that has one, and removes the prefix with the folder of the
# server's socket, which Wine names in the prefix's file "wineserver".
remove() {
    if [ -f "$1/wineserver" ]; then
        WINEPREFIX="$1" wineserver -k 2>/dev/null || true
        local sockets
        sockets=$(cat "$1/wineserver")
        case "$sockets" in wine-*) rm -rf "${TMPDIR:-/tmp}/$sockets" ;; esac
    fi
    rm -rf "$1"
}
remove "$prefix"
remove "$partial"
echo "Setting up Wine in $prefix (once; about 1.3 GB)" >&2
mkdir -p "$partial"
WINEPREFIX="$partial" wineboot --init </dev/null >/dev/null 2>&1
WINEPREFIX="$partial" wineserver -w  # the registry is on disk once the server has ended
touch "$partial/$mark"
mv "$partial" "$prefix"
