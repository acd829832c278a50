#!/usr/bin/env bash
# The layers of the module, checked by their includes. Detectors and what they stand on see
# the frame only through base/; the frame's own header (frame/frame.h) is for the frame, the
# loader entry routines, hosts, tests and benchmarks. Nothing in the module includes a
# backend beyond the entry points' declarations, and the platform knows nothing above it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
refuse() {  # refuse FOLDERS PATTERN WHY
    local hits
    hits=$(grep -rnE --include='*.cpp' --include='*.h' "$2" $1 || true)
    if [ -n "$hits" ]; then
        echo "layout: $3:"
        echo "$hits" | sed 's/^/    /'
        status=1
    fi
}
refuse "base superio smbus storage platform" '#include "frame/' \
    "below the frame, include base/ rather than frame/"
refuse "base frame superio smbus storage platform loader" '#include "backends/sim/' \
    "the module knows no backend"
refuse "base frame superio smbus storage platform loader" '#include "tests/' \
    "the module knows nothing of the tests"
refuse "platform" '#include "(base|superio|smbus|storage|loader)/' \
    "the platform knows nothing above it"
refuse "backends" '#include "(base|frame|superio|smbus|storage|platform|loader)/' \
    "a backend sees the entry points' ABI only"
[ "$status" -eq 0 ] && echo "layout: every include points down"
exit "$status"
