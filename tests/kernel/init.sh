#!/bin/busybox sh
# The first process of every machine of the real-kernel stage (tests/kernel/run_machines.py).
# Mounts what the tool and the checks read, runs the machine's checks (/checks/MACHINE.sh, the
# machine named by quentar.machine= on the kernel command line), each as root or as the
# ordinary user "user", its output between two marker lines on the console, and powers off.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin HOME=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
# Only emergencies reach the console from here on, so that no kernel message falls between
# the lines of a check.
echo 1 >/proc/sys/kernel/printk

# load MODULE: insmod the module after the modules it depends on (/modules/MODULE.order).
load() {
    for module in $(cat "/modules/$1.order"); do insmod "$module" || return 1; done
}

# config BB:DD.F OFFSET [BYTE]: one byte of the function's configuration space, read (printed
# in decimal) or written through sysfs.
config() {
    if [ $# -eq 3 ]; then
        printf "\\$(printf %o $(($3)))" |
            dd of="/sys/bus/pci/devices/0000:$1/config" bs=1 seek=$(($2)) conv=notrunc 2>/dev/null
    else
        hexdump -s $(($2)) -n 1 -e '1/1 "%u\n"' "/sys/bus/pci/devices/0000:$1/config"
    fi
}

# check NUMBER USER COMMAND: as root the command runs in a subshell of this one (so that it
# can use load), as another user through su.
check() {
    echo "@@@ check $1 begin"
    if [ "$2" = root ]; then
        (eval "$3") </dev/null 2>&1
    else
        su -s /bin/sh "$2" -c "$3" </dev/null 2>&1
    fi
    echo "@@@ check $1 end $?"
}

machine=$(sed -n 's/.*quentar\.machine=\([^ ]*\).*/\1/p' /proc/cmdline)
echo "@@@ machine $machine up after $(cut -d ' ' -f 1 /proc/uptime) s"
. "/checks/$machine.sh"
echo "@@@ machine $machine done after $(cut -d ' ' -f 1 /proc/uptime) s"
poweroff -f
