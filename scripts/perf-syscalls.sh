#!/usr/bin/env bash
# The system calls of each query, counted with strace: libquentar.so with the real
# libvivuzore.so beside it, asked by quentar_ask (tests/posix/helpers/ask.cpp) over a fake
# desktop in a temporary folder under the build tree (a sysfs tree, a stand-in port file, a
# claims listing), each query twice. The second asking is the one counted: the first also opens
# what a process opens once (the port lock file, each function's config file).
#   scripts/perf-syscalls.sh [BUILD_DIR [QUERY...]]
# (default build/native; ITE_IT8705F, W6GX_JMICRON_AHCI and PROMISE_RAID). Prints, per query,
# the number of system calls and each call's count. KEEP=1 leaves the folder, with strace's
# record of every call (calls), for a look at the calls themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
shift || true
queries=("$@")
[ ${#queries[@]} -gt 0 ] || queries=(ITE_IT8705F W6GX_JMICRON_AHCI PROMISE_RAID)
command -v strace >/dev/null || { echo "strace is missing (apt-get install strace)" >&2; exit 2; }
library=
for candidate in "$build"/lib/*/libquentar.so.1 "$build"/lib/libquentar.so.1; do
    [ -e "$candidate" ] && { library=$candidate; break; }
done
ask=$build/quentar_ask
[ -n "$library" ] && [ -x "$ask" ] ||
    { echo "build $build first (cmake --build --preset native)" >&2; exit 2; }
mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/syscalls.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# The fake desktop: a host bridge, a SATA controller in AHCI mode, a Promise RAID controller;
# platform drivers bound to a device each, none of them a Super I/O driver; loaded modules.
sys=$work/sys
pci_function() {  # pci_function BB:DD.F VENDOR DEVICE CLASS: its sysfs entry, config holding the IDs
    local entry=$sys/bus/pci/devices/0000:$1
    mkdir -p "$entry"
    python3 -c 'import struct, sys
v, d, c = (int(x, 16) for x in sys.argv[2:5])
sys.stdout.buffer.write(struct.pack("<HHI", v, d, c << 8) + bytes(248))' x "$2" "$3" "$4" \
        > "$entry/config"
    printf '0x%s\n' "$2" > "$entry/vendor"
    printf '0x%s\n' "$3" > "$entry/device"
    printf '0x%s\n' "$4" > "$entry/class"
}
pci_function 00:00.0 8086 3e30 060000
pci_function 03:00.0 197b 2363 010601
pci_function 01:05.0 105a 0d30 010400
for driver in serial8250 i8042 alarmtimer reg-dummy intel_pmc_core; do
    mkdir -p "$sys/bus/platform/drivers/$driver" "$sys/module/$driver"
    ln -s "../../../../devices/platform/$driver.0" "$sys/bus/platform/drivers/$driver/$driver.0"
done
head -c 65536 /dev/zero | tr '\0' '\377' > "$work/port"
cat > "$work/ioports" <<'EOF'
0000-0cf7 : PCI Bus 0000:00
  0000-001f : dma1
  0020-0021 : pic1
  0040-0043 : timer0
  0060-0060 : keyboard
  0064-0064 : keyboard
  0070-0077 : rtc0
  0080-008f : dma page reg
  03f8-03ff : serial
  0400-047f : pnp 00:05
    0400-0403 : ACPI PM1a_EVT_BLK
    0408-040b : ACPI PM_TMR
0cf8-0cff : PCI conf1
0d00-ffff : PCI Bus 0000:00
  e000-efff : PCI Bus 0000:01
    e000-e07f : 0000:01:05.0
  f040-f05f : 0000:00:1f.4
    f040-f05f : i801_smbus
EOF

asked=()
for query in "${queries[@]}"; do asked+=("$query" "$query"); done
VIVUZORE_SYSFS=$sys VIVUZORE_PORT_DEVICE=$work/port VIVUZORE_IOPORTS=$work/ioports \
    QUENTAR_LOCK_DIR=$work VIVUZORE_TRACE= VIVUZORE_FORCE= VIVUZORE_QUERY_TIMEOUT= \
    strace -qq -o "$work/calls" "$ask" "$library" "${asked[@]}" > "$work/answers"

# A query's calls lie between the answer that quentar_ask writes before it and its own.
awk -v queries="${queries[*]}" -v OFS='\t' '
    BEGIN { split(queries, q, " ") }
    /^write\(1, / {
        if (++answered % 2 == 0) for (c in calls) print q[answered / 2], c, calls[c]
        split("", calls)
        next
    }
    { name = $0; sub(/\(.*/, "", name); if (name !~ /^[+-]/) ++calls[name] }' "$work/calls" |
    sort -k1,1 -k3,3nr -k2,2 > "$work/counts"
for query in "${queries[@]}"; do
    awk -F'\t' -v query="$query" '
        $1 == query { total += $3; list = list (list ? ", " : "") $2 " " $3 }
        END { printf "%s: %d system calls (%s)\n", query, total, list }' "$work/counts"
done
