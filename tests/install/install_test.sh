#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what lies there, then builds and runs the
# C consumer once against the CMake package and once against the pkg-config file. With
# "--deb", packs the build with cpack instead and checks the Debian package's contents. CFLAGS
# from the environment go to both consumers.
#   install_test.sh BUILD_DIR SOURCE_DIR TEMP_BASE LIBDIR TOOL(0|1) [--deb]
set -euo pipefail
build=$1 source=$2 base=$3 libdir=$4 tool=$5 mode=${6:-}
mkdir -p "$base"
tmp=$(mktemp -d "$base/install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

expected=("$libdir/libquentar.so.1" "$libdir/libquentar.so" "$libdir/quentar/linux/libvivuzore.so"
          "$libdir/quentar/sim/libquentar.so.1" "$libdir/quentar/sim/libvivuzore.so"
          include/quentar.h "$libdir/cmake/quentar/quentarConfig.cmake"
          "$libdir/pkgconfig/quentar.pc" share/quentar/boards/reference.json)
[ "$tool" = 1 ] && expected+=(bin/quentar)

if [ "$mode" = --deb ]; then
    (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >/dev/null)
    deb=$(ls "$tmp"/*.deb)
    contents=$(dpkg-deb -c "$deb")
    for file in "${expected[@]}"; do
        grep -q " \./usr/$file\( ->.*\)\?$" <<<"$contents" || fail "$deb lacks /usr/$file"
    done
    dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "$deb names no libc6 dependency"
    echo "install test: $(basename "$deb") holds ${#expected[@]} expected files"
    exit 0
fi

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "${expected[@]}"; do [ -e "$prefix/$file" ] || fail "no $file in the prefix"; done
soname=$(readelf -d "$prefix/$libdir/libquentar.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libquentar.so.1 ] || fail "SONAME is '$soname'"

# The consumers ask nothing of the hardware, and the library they load is pointed away from
# any real port device and from the machine's lock folder all the same.
export VIVUZORE_PORT_DEVICE=$tmp/no-port-device VIVUZORE_IOPORTS=$tmp/no-ioports
export QUENTAR_LOCK_DIR=$tmp

cmake -S "$source/tests/install" -B "$tmp/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/cmake-consumer" >/dev/null
"$tmp/cmake-consumer/consumer" || fail "the CMake package's consumer failed"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
cc ${CFLAGS:-} -o "$tmp/pc-consumer" "$source/tests/install/consumer.c" \
    $(pkg-config --cflags --libs quentar) \
    -Wl,-rpath,"$(pkg-config --variable=libdir quentar)"
"$tmp/pc-consumer" || fail "the pkg-config consumer failed"
