#!/usr/bin/env bash
# The main job: build the PE32 QUENTAR.dll, the simulated VIVUZORE.DLL and the quentar host
# tool, then ask every dispatch key through the real DLL under Wine on the reference board.
# Arguments, if any, go to quentar instead of --keys (e.g. --board boards/it8707f.json --keys).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j"$(nproc)" --target quentar QUENTAR vivuzore >/dev/null
export WINEPREFIX="$PWD/build/win32/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1  # first use: make the prefix quietly
[ $# -gt 0 ] || set -- --keys
exec wine build/win32/quentar.exe "$@"
