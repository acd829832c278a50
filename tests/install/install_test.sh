#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lies there and what the files say
# of the prefix (the pkg-config file, --help, the manual pages, which `man -M` shows). Then it
# builds tests/install/consumer.c against what is installed, each warning-free under -pedantic
# -Werror, and runs it: through the pkg-config file as C89, C99 and C11 and as C++11, C++14
# and C++17, and through the CMake package as C89 and C++11. The loader does not know this
# prefix, so each program carries it as its run path: taken from the pkg-config file's libdir,
# or set by CMake from the imported target. CFLAGS from the environment go to every consumer.
#   install_test.sh BUILD_DIR SOURCE_DIR TEMP_BASE LIBDIR TOOL(0|1)
set -euo pipefail
build=$1 source=$2 base=$3 libdir=$4 tool=$5
mkdir -p "$base"
tmp=$(cd "$(mktemp -d "$base/install.XXXXXX")" && pwd)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=("$libdir/libquentar.so.1" "$libdir/libquentar.so" "$libdir/quentar/linux/libvivuzore.so"
          "$libdir/quentar/sim/libquentar.so.1" "$libdir/quentar/sim/libvivuzore.so"
          include/quentar.h "$libdir/cmake/quentar/quentarConfig.cmake"
          "$libdir/pkgconfig/quentar.pc" share/quentar/boards/reference.json
          share/man/man3/VORTIoControl.3.gz share/man/man3/QuentarTakeRefusals.3.gz)
[ "$tool" = 1 ] && expected+=(bin/quentar share/man/man1/quentar.1.gz
                              share/quentar/quentar-output.schema.json)
for file in "${expected[@]}"; do [ -e "$prefix/$file" ] || fail "no $file in the prefix"; done
# The hardware library is private: none in the loader's folder, and the default backend's
# folder needs no copy of libquentar.so.1, which binds it there.
for file in "$libdir/libvivuzore.so" "$libdir/quentar/linux/libquentar.so.1"; do
    [ ! -e "$prefix/$file" ] || fail "$file is installed"
done
soname=$(readelf -d "$prefix/$libdir/libquentar.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libquentar.so.1 ] || fail "SONAME is '$soname'"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --variable=prefix quentar)" = "$prefix" ] ||
    fail "quentar.pc names the prefix $(pkg-config --variable=prefix quentar)"

# The manual pages, by name and by their other names, naming the files of this prefix.
command -v man >/dev/null || fail "no man (scripts/install-deps.sh installs man-db)"
page() { MANWIDTH=200 man -M "$prefix/share/man" -P cat "$@" 2>&1; }
pages=(VORTIoControl QuentarTakeRefusals)
[ "$tool" = 1 ] && pages+=(quentar)
for name in "${pages[@]}"; do
    text=$(page "$name") || fail "man $name: $text"
    grep -q "$prefix/$libdir/quentar/linux/libvivuzore.so" <<<"$text" ||
        fail "man $name does not name $prefix/$libdir/quentar/linux/libvivuzore.so"
done
if [ "$tool" = 1 ]; then
    schema=$prefix/share/quentar/quentar-output.schema.json
    grep -qF "$schema" <<<"$("$prefix/bin/quentar" --help)" ||
        fail "quentar --help does not name $schema"
    grep -qF "$schema" <<<"$(page quentar)" || fail "man quentar does not name $schema"
fi

# The consumers ask nothing of the hardware, and the library they load is pointed away from
# any real port device and from the machine's lock folder all the same.
export VIVUZORE_PORT_DEVICE=$tmp/no-port-device VIVUZORE_IOPORTS=$tmp/no-ioports
export QUENTAR_LOCK_DIR=$tmp
warnings=(-Wall -Wextra -pedantic -Werror)

for standard in c89 c99 c11 c++11 c++14 c++17; do
    compiler=(cc) language=()
    [[ $standard == c++* ]] && compiler=(c++) language=(-x c++)
    program=$tmp/pc-$standard
    # shellcheck disable=SC2046,SC2086
    "${compiler[@]}" -std="$standard" "${warnings[@]}" ${CFLAGS:-} -o "$program" \
        "${language[@]}" "$source/tests/install/consumer.c" -x none \
        $(pkg-config --cflags --libs quentar) -Wl,-rpath,"$(pkg-config --variable=libdir quentar)" ||
        fail "the pkg-config consumer does not build as $standard"
    "$program" || fail "the pkg-config consumer built as $standard failed"
done

export CXXFLAGS=${CFLAGS:-}
for consumer in "C 90" "CXX 11"; do
    read -r language standard <<<"$consumer"
    folder=$tmp/cmake-$language-$standard
    cmake -S "$source/tests/install" -B "$folder" -DCMAKE_PREFIX_PATH="$prefix" \
        -DLANGUAGE="$language" -DSTANDARD="$standard" >/dev/null
    cmake --build "$folder" >/dev/null || fail "the CMake consumer does not build as $consumer"
    "$folder/consumer" || fail "the CMake package's consumer built as $consumer failed"
done
echo "install test: the prefix holds ${#expected[@]} expected files; 8 consumers ran"
