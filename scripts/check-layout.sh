#!/usr/bin/env bash
# The layers of the module, checked by their includes. Detectors and what they stand on see
# the frame only through base/; the frame's own header (frame/frame.h) is for the frame, the
# loader entry routines, hosts, tests and benchmarks. The module includes no backend: of
# backends/ it sees only the entry points' ABI at the top (backends/entry_points.h), never a
# backend's folder. The platform knows nothing above it.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
module="base frame superio smbus storage platform loader"
refuse() {  # refuse FOLDERS PATH WHY: no file in FOLDERS includes a header whose path matches PATH
    local hits
    hits=$(grep -rnE --include='*.cpp' --include='*.h' \
        "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)" $1 || true)
    if [ -n "$hits" ]; then
        echo "layout: $3:"
        echo "$hits" | sed 's/^/    /'
        status=1
    fi
}
refuse "base superio smbus storage platform" 'frame/' \
    "below the frame, include base/ rather than frame/"
refuse "$module" 'backends/[^/">]+/' \
    "the module knows no backend, only backends/entry_points.h"
refuse "$module" 'tests/' \
    "the module knows nothing of the tests"
refuse "$module" '\.\./' \
    "the module includes by path from the top of the tree, so that these checks see where"
refuse "platform" '(base|superio|smbus|storage|loader)/' \
    "the platform knows nothing above it"
refuse "backends" '(base|frame|superio|smbus|storage|platform|loader)/' \
    "a backend sees the entry points' ABI only"
[ "$status" -eq 0 ] && echo "layout: every include points down"
exit "$status"
