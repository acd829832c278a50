#!/usr/bin/env bash
# Installs what the builds need on a Debian machine, and nothing when it is all there: mingw-w64
# for the PE32 build, Wine (with i386) to run it, cmake, nlohmann-json, GoogleTest and Google
# Benchmark for the native build and its tests, valgrind for the instruction check, pkg-config,
# dpkg-dev and file for the installed package's tests (cpack's Debian packages), lintian for
# their check, man-db for their manual pages, Python's jsonschema for the tool's JSON tests,
# libpci-dev for the names of PCI vendors and devices that the tool shows (with the PCI ID
# database), QEMU, busybox-static and cpio for the real-kernel stage (tests/kernel/, which
# fetches Debian's kernel itself into the build tree);
# with QUENTAR_FUZZ=1 also clang and the fuzzer runtime of that clang's version.
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

need=()
for package in cmake g++ nlohmann-json3-dev googletest libgtest-dev libbenchmark-dev \
               g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 \
               pkg-config dpkg-dev file python3-jsonschema valgrind lintian man-db libpci-dev \
               qemu-system-x86 busybox-static cpio; do
    installed "$package" || need+=("$package")
done
command -v wine >/dev/null 2>&1 || need+=(wine wine32:i386 wine64)
if [ "${QUENTAR_FUZZ:-0}" = 1 ]; then
    installed clang || need+=(clang)
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
install() {
    echo "installing: $*" >&2
    case " $* " in *":i386"*) $sudo dpkg --add-architecture i386 ;; esac
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
[ ${#need[@]} -eq 0 ] || install "${need[@]}"

# libFuzzer ships in the compiler-runtime package of the installed clang's major version.
if [ "${QUENTAR_FUZZ:-0}" = 1 ]; then
    major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
    installed "libclang-rt-$major-dev" || install "libclang-rt-$major-dev"
fi
exit 0
