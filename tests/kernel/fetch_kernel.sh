#!/usr/bin/env bash
# Debian's own kernel for the real-kernel stage, kept in CACHE (a folder of the build tree) so
# that only the first run downloads it. The package that linux-image-amd64 names is fetched
# with `apt-get download` and unpacked with dpkg-deb, never installed: of it only the kernel
# image and the module folders the machines load from (MODULE_FOLDERS) are kept. Prints the
# folder that holds boot/vmlinuz-VERSION and lib/modules/VERSION/.
#   fetch_kernel.sh CACHE
set -euo pipefail
cache=$1
MODULE_FOLDERS=(drivers/i2c drivers/hwmon)

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # two runs at once: the second waits for the first one's download
rm -rf "$cache"/download.*  # what a killed download left

# A kernel unpacked with other module folders is fetched again.
folders="${MODULE_FOLDERS[*]}"
cached() {
    local unpacked
    for unpacked in $(ls -d "$cache"/linux-image-*/ 2>/dev/null | sort -rV); do
        [ "$(cat "$unpacked/.folders" 2>/dev/null)" = "$folders" ] && { echo "$unpacked"; return; }
    done
    return 0
}
if [ -n "$(cached)" ]; then
    cached
    exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-.*\)/\1/p' | head -n 1
}
name=$(package)
if [ -z "$name" ]; then  # the package lists were never read on this machine
    $sudo apt-get update -qq
    name=$(package)
fi
if [ -z "$name" ]; then
    echo "fetch_kernel: no package list names the kernel of linux-image-amd64" >&2
    exit 1
fi

work=$(mktemp -d "$cache/download.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "fetch_kernel: downloading $name into $cache (once)" >&2
if ! (cd "$work" && apt-get download -qq "$name" >"$work/log" 2>&1); then
    cat "$work/log" >&2
    exit 1
fi
deb=$(ls "$work"/*.deb)
wanted=('./boot/vmlinuz-*')
for folder in "${MODULE_FOLDERS[@]}"; do wanted+=("./lib/modules/*/kernel/$folder/*"); done
mkdir "$work/unpacked"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/unpacked" --wildcards "${wanted[@]}"
ls "$work"/unpacked/boot/vmlinuz-* >/dev/null
echo "$folders" >"$work/unpacked/.folders"
rm -rf "${cache:?}/$name"
mv "$work/unpacked" "$cache/$name"
echo "$cache/$name/"
