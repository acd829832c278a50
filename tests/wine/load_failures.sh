#!/usr/bin/env bash
# Attach failures through the real loader: no hardware-access library, a library lacking one
# entry point (each of the five), and a library that lies only in the current folder or on
# PATH, where a planted copy must never be picked up. Each failure shows its warning box once
# (MessageBoxA seen in Wine's relay trace, with no owner window and style 0x30), fails the
# load, and reaches no hardware. The host is the plainest one (plain_host.exe): the quentar
# tool looks at the library before it loads the module, so that no box waits on a user.
set -uo pipefail
build=$1
# In the build tree, like the Wine prefix: a run that is killed leaves nothing elsewhere.
work=$(mktemp -d "$build/load-failures.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

winpath() { echo "Z:${1//\//\\}"; }

# A host folder with the host program and QUENTAR.dll, and optionally a VIVUZORE.DLL beside
# them.
host() {
    local dir=$work/$1
    mkdir -p "$dir"
    cp "$build/plain_host.exe" "$build/QUENTAR.dll" "$dir/"
    [ -n "${2:-}" ] && cp "$2" "$dir/VIVUZORE.DLL"
    echo "$dir"
}

# Runs the tool from `cwd` with the relay trace on; sets status, out, relay and trace. A run
# whose relay log shows no call at all never got the program going (Wine itself failed to
# start it, which happens now and then while other Wine processes start and stop); it is
# run again, up to three times.
run_relayed() {
    local dir=$1 cwd=$2 attempt
    trace=$work/$(basename "$dir").trace
    for attempt in 1 2 3; do
        : > "$trace"
        out=$(cd "$cwd" && VIVUZORE_SIM_TRACE="$(winpath "$trace")" WINEPATH="$(winpath "$cwd")" \
            WINEDEBUG=+relay wine "$dir/plain_host.exe" ITE_IT8705F 2> "$work/relay")
        status=$?
        grep -aq 'Call ' "$work/relay" && break
        echo "note: Wine did not start the program (attempt $attempt): $(tail -n 3 "$work/relay")"
        sleep 1
    done
    relay=$(grep -a 'Call user32.MessageBoxA' "$work/relay" || true)
}

expect_refused() {
    local what=$1 text=$2
    if [ "$status" -ne 2 ]; then fail "$what: host exit $status, want 2 (load refused)"; else pass; fi
    local boxes
    boxes=$(grep -c "MessageBoxA(00000000,[0-9a-f]* \"$text\",[0-9a-f]* \"QUENTAR.DLL\",00000030)" \
        <<< "$relay")
    if [ "$boxes" -ne 1 ]; then fail "$what: want one box \"$text\", relay shows: $relay"; else pass; fi
    if [ "$(grep -c MessageBoxA <<< "$relay")" -ne 1 ]; then fail "$what: not exactly one box"; else pass; fi
    if [ -s "$trace" ]; then fail "$what: hardware was reached: $(head -3 "$trace")"; else pass; fi
    if grep -q "ITE_IT8705F" <<< "$out"; then fail "$what: a query was answered"; else pass; fi
}

dir=$(host no-library)
run_relayed "$dir" "$dir"
expect_refused "no VIVUZORE.DLL" "Can't Load VIVUZORE.DLL"

for entry in VOHW_InPort VOHW_InPortw VOHW_OutPort VOHW_OutPortd VOHW_PciCfg_Read; do
    dir=$(host "missing-$entry" "$build/sim-variants/missing-$entry/VIVUZORE.DLL")
    run_relayed "$dir" "$dir"
    expect_refused "VIVUZORE.DLL without $entry" "VIVUZORE.DLL is Incorrect"
done

# A planted copy in the current folder, which is also on PATH, is not loaded.
dir=$(host planted)
mkdir -p "$work/current"
cp "$build/VIVUZORE.DLL" "$work/current/"
run_relayed "$dir" "$work/current"
expect_refused "VIVUZORE.DLL only in the current folder and on PATH" "Can't Load VIVUZORE.DLL"

# The same copy beside QUENTAR.dll is loaded, and the query is answered.
cp "$build/VIVUZORE.DLL" "$dir/"
run_relayed "$dir" "$work/current"
if [ "$status" -eq 0 ] && grep -Eq '^ITE_IT8705F +1$' <<< "$out"; then pass; else
    fail "VIVUZORE.DLL beside QUENTAR.dll: exit $status, output: $out"; fi
if [ -z "$relay" ]; then pass; else fail "a box was shown on a good load: $relay"; fi

echo "load failures: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
