#!/usr/bin/env bash
# The Debian packages that cpack makes from the build (cmake/native_install.cmake).
#
# Always: every file of an install under /usr lies in exactly the package that the table below
# gives it, with each package's copyright and changelog, and nothing else does; the control
# files hold the dependencies, libquentar1's shlibs and ldconfig trigger, and no maintainer
# script; lintian finds no error and no warning. Exits 77 (skipped) without lintian.
#
# With --install, which needs root and a machine with no quentar package installed (it says
# why and stops short otherwise), the packages are also installed with dpkg -i, and what they
# promise is checked: ldconfig knows libquentar.so.1, `man quentar` shows the page, the tool
# answers, and tests/install/consumer.c built as C89 and as C++11 through pkg-config and
# through find_package(quentar) runs with no library path at all (no LD_LIBRARY_PATH, no run
# path). Then dpkg -r and dpkg --purge must leave nothing behind: no file or folder the
# packages brought, no record of them, nothing in ldconfig's cache. Whatever happens, the
# packages it installed are purged when it ends.
#   packages_test.sh BUILD_DIR SOURCE_DIR TEMP_BASE [--install]
set -euo pipefail
build=$1 source=$2 base=$3 mode=${4:-}
mkdir -p "$base"
tmp=$(cd "$(mktemp -d "$base/packages.XXXXXX")" && pwd)
packages=(quentar libquentar1 libquentar-dev quentar-sim)
installed=0
cleanup() {
    [ "$installed" = 0 ] || dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "packages test: $*" >&2; exit 1; }

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
# The package that holds each file of an install under /usr.
owner() {
    case $1 in
        usr/share/doc/*/copyright | usr/share/doc/*/changelog.gz)
            local package=${1#usr/share/doc/}; echo "${package%%/*}" ;;
        usr/bin/* | usr/share/man/man1/* | usr/share/quentar/*.schema.json) echo quentar ;;
        usr/$libdir/libquentar.so.1* | usr/$libdir/quentar/linux/*) echo libquentar1 ;;
        usr/include/* | usr/$libdir/libquentar.so | usr/$libdir/pkgconfig/* | \
            usr/$libdir/cmake/* | usr/share/man/man3/*) echo libquentar-dev ;;
        usr/$libdir/quentar/sim/* | usr/share/quentar/boards/*) echo quentar-sim ;;
        *) echo none ;;
    esac
}

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null)
version=$(dpkg-deb -f "$tmp"/out/quentar_*.deb Version)
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]=$(ls "$tmp"/out/"${package}"_*.deb) || fail "cpack made no $package package"
done
[ "$(ls "$tmp"/out/*.deb | wc -l)" = ${#packages[@]} ] || fail "cpack made other packages: $(ls "$tmp/out")"

# Which package holds what.
DESTDIR=$tmp/staged cmake --install "$build" --prefix /usr >/dev/null
(cd "$tmp/staged" && find . ! -type d | sed 's|^\./||') >"$tmp/staged.list"
: >"$tmp/packed.list"
for package in "${packages[@]}"; do
    dpkg-deb --fsys-tarfile "${deb[$package]}" | tar -t | sed 's|^\./||' | grep -v '/$' |
        while read -r file; do
            [ "$(owner "$file")" = "$package" ] || fail "$package holds $file ($(owner "$file")'s)"
            echo "$file"
        done >>"$tmp/packed.list"
    for doc in copyright changelog.gz; do
        grep -qx "usr/share/doc/$package/$doc" "$tmp/packed.list" || fail "$package has no $doc"
    done
done
left_out=$(sort "$tmp/staged.list" | comm -23 - <(sort -u "$tmp/packed.list"))
[ -z "$left_out" ] || fail "installed but in no package (give its install() rule a COMPONENT):
$left_out"
[ "$(sort "$tmp/packed.list" | uniq -d)" = "" ] || fail "files in two packages"

# The control files.
for package in quentar libquentar-dev; do
    grep -qF "libquentar1 (= $version)" <<<"$(dpkg-deb -f "${deb[$package]}" Depends)" ||
        fail "$package does not depend on libquentar1 (= $version)"
done
grep -q libc6 <<<"$(dpkg-deb -f "${deb[libquentar1]}" Depends)" || fail "libquentar1 names no libc6"
for package in "${packages[@]}"; do
    mkdir -p "$tmp/control/$package"
    dpkg-deb -e "${deb[$package]}" "$tmp/control/$package"
    for script in preinst postinst prerm postrm; do
        [ ! -e "$tmp/control/$package/$script" ] || fail "$package has a $script"
    done
done
grep -qx "libquentar 1 libquentar1 (>= $version)" "$tmp/control/libquentar1/shlibs" ||
    fail "libquentar1's shlibs: $(cat "$tmp/control/libquentar1/shlibs")"
grep -qx "activate-noawait ldconfig" "$tmp/control/libquentar1/triggers" ||
    fail "libquentar1 activates no ldconfig trigger"

if ! command -v lintian >/dev/null; then
    echo "packages test: no lintian (scripts/install-deps.sh installs it): skipped"
    exit 77
fi
status=0
findings=$(lintian --fail-on error,warning "$tmp"/out/*.deb 2>&1) || status=$?
grep -v '^running with root' <<<"$findings" || true
[ "$status" = 0 ] || fail "lintian found errors or warnings"
echo "packages test: ${packages[*]} hold $(wc -l <"$tmp/staged.list") files; lintian is clean"
[ "$mode" = --install ] || exit 0

# ---- Installed on this machine ----

if [ "$(id -u)" != 0 ]; then
    echo "packages test: installing the packages needs root: not tried"
    exit 0
fi
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ -n "$status" ] && [ "$status" != not-installed ]; then
        echo "packages test: $package is already on this machine: left alone, not tried"
        exit 0
    fi
done
# dpkg waits for nobody: a package manager at work elsewhere holds its lock for a while.
dpkg_() {
    local try output
    for try in $(seq 60); do
        if output=$(dpkg "$@" 2>&1); then return 0; fi
        grep -q "lock" <<<"$output" || { echo "$output" >&2; return 1; }
        sleep 1
    done
    echo "$output" >&2
    return 1
}
paths() { for package in "${packages[@]}"; do
    dpkg-deb --fsys-tarfile "${deb[$package]}" | tar -t | sed 's|^\.||; s|/$||'
done | grep . | sort -u; }
paths >"$tmp/paths.list"
while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done \
    <"$tmp/paths.list" >"$tmp/before.list"
[ "$(grep -c quentar "$tmp/before.list" || true)" = 0 ] ||
    { echo "packages test: quentar files lie in /usr already: left alone, not tried"; exit 0; }

installed=1
dpkg_ -i "${deb[@]}" >/dev/null || fail "dpkg -i failed"
grep -qE "libquentar.so.1 .*=> (/usr)?/$libdir/libquentar.so.1$" <<<"$(ldconfig -p)" ||
    fail "ldconfig does not know libquentar.so.1"
grep -q "^ *quentar - tell whether a chip" <<<"$(MANWIDTH=200 man -P cat quentar 2>&1)" ||
    fail "man quentar does not show the page"
grep -q "/usr/$libdir/quentar/linux/libvivuzore.so" <<<"$(man -P cat VORTIoControl 2>&1)" ||
    fail "man VORTIoControl does not show the page"

# No library path of any kind, and no real port: the Linux library is pointed at no port device.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
export VIVUZORE_PORT_DEVICE=$tmp/no-port-device QUENTAR_LOCK_DIR=$tmp
answers=$(quentar --board /usr/share/quentar/boards/it8707f.json ITE_IT8707F ITE_IT8705F) ||
    fail "quentar --board failed: $answers"
[ "$(tr -s ' \n' ' ' <<<"$answers")" = "ITE_IT8707F 1 ITE_IT8705F 0 " ] ||
    fail "quentar --board answered $answers"
quentar ICH6R_ >/dev/null 2>&1 || fail "quentar ICH6R_ (this machine's sysfs) failed"
grep -qF /usr/share/quentar/quentar-output.schema.json <<<"$(quentar --help)" ||
    fail "quentar --help does not name /usr/share/quentar/quentar-output.schema.json"
consumers=()
for standard in c89 c++11; do
    compiler=(cc) language=()
    [ "$standard" = c89 ] || compiler=(c++) language=(-x c++)
    # shellcheck disable=SC2046
    "${compiler[@]}" -std="$standard" -Wall -Wextra -pedantic -Werror -o "$tmp/pc-$standard" \
        "${language[@]}" "$source/tests/install/consumer.c" -x none \
        $(pkg-config --cflags --libs quentar) || fail "the pkg-config consumer does not build"
    consumers+=("$tmp/pc-$standard")
done
for consumer in "C 90" "CXX 11"; do
    read -r lang standard <<<"$consumer"
    folder=$tmp/cmake-$lang-$standard
    cmake -S "$source/tests/install" -B "$folder" -DLANGUAGE="$lang" -DSTANDARD="$standard" >/dev/null
    cmake --build "$folder" >/dev/null || fail "the CMake consumer does not build as $consumer"
    consumers+=("$folder/consumer")
done
for consumer in "${consumers[@]}"; do
    ! grep -qE 'RPATH|RUNPATH' <<<"$(readelf -d "$consumer")" || fail "$consumer has a run path"
    "$consumer" >/dev/null || fail "$consumer failed"
done

dpkg_ -r "${packages[@]}" >/dev/null || fail "dpkg -r failed"
dpkg_ --purge "${packages[@]}" >/dev/null || fail "dpkg --purge failed"
installed=0
while read -r path; do [ -e "$path" ] || [ -L "$path" ] && echo "$path"; done \
    <"$tmp/paths.list" >"$tmp/after.list"
left=$(comm -13 "$tmp/before.list" "$tmp/after.list")
[ -z "$left" ] || fail "left behind after dpkg --purge: $left"
for package in "${packages[@]}"; do
    ! dpkg-query -W "$package" >/dev/null 2>&1 || fail "dpkg still knows $package"
    ! ls /var/lib/dpkg/info/"$package".* >/dev/null 2>&1 ||
        fail "dpkg keeps $(ls /var/lib/dpkg/info/"$package".*)"
done
! grep -q libquentar <<<"$(ldconfig -p)" || fail "ldconfig still knows libquentar"
echo "packages test: installed, ${#consumers[@]} consumers ran with no library path, purged without a trace"
