#!/usr/bin/env bash
# The main job: build the PE32 QUENTAR.dll, the simulated VIVUZORE.DLL and the quentar host
# tool, then survey the built-in reference board through the real DLL under Wine: what the
# board holds, in words. Arguments, if any, go to quentar instead (for example
# --board boards/it8707f.json --keys); paths in them are taken from the folder the script is
# called from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
"$root/scripts/install-deps.sh"

# One caller at a time configures, builds and sets Wine up. The tree is configured only when
# it has never been (the build itself configures again when a CMakeLists.txt changes).
mkdir -p "$build"
{
    flock 9
    [ -f "$build/Makefile" ] || (cd "$root" && cmake --preset win32 >/dev/null)
    (cd "$root" && cmake --build --preset win32 -j"$(nproc)" --target quentar QUENTAR vivuzore \
        >/dev/null)
    "$root/scripts/wine-prefix.sh" "$build/wineprefix"
} 9> "$build/.run.lock"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ $# -gt 0 ] || set -- --survey
# Windows takes a command line of at most 32767 characters; past that, Wine does not start
# the program at all. Counted here with room for the program's path and the quotes.
length=$((${#build} + 24))
for argument in "$@"; do length=$((length + ${#argument} + 3)); done
if [ "$length" -gt 32767 ]; then
    echo "run.sh: this command line would take $length characters, more than Windows allows" \
         "(32767); put the queries in a file, one a line, and give quentar --from FILE" >&2
    exit 2
fi
exec wine "$build/quentar.exe" "$@"
