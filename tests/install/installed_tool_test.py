#!/usr/bin/env python3
"""The installed quentar asking a machine, end to end: the tool in a temporary prefix loads the
installed libquentar.so.1, which binds the real libvivuzore.so from its private folder.

FakeMachine: a sysfs tree, a regular file standing for the port device (the byte at offset P
is port P) and a port listing, all in a temporary folder. RealSysfs: this machine's own /sys,
read-only, with the port device pointed at a file that does not exist, so that no real port is
ever reached. Exits 77 (skipped) when this machine has no PCI sysfs.

    installed_tool_test.py BUILD_DIR TEMP_BASE (FakeMachine|RealSysfs)"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD, TEMP_BASE = sys.argv[1], sys.argv[2]
SKIPPED = 77


def install(folder):
    prefix = os.path.join(folder, "prefix")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=60)
    return os.path.join(prefix, "bin", "quentar")


class Installed(unittest.TestCase):
    def setUp(self):
        os.makedirs(TEMP_BASE, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="installed-tool-", dir=TEMP_BASE)
        self.addCleanup(shutil.rmtree, self.folder)
        self.tool = install(self.folder)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VIVUZORE_")}
        self.env["QUENTAR_LOCK_DIR"] = self.folder

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def ask(self, *arguments):
        done = subprocess.run([self.tool, *arguments], env=self.env, capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr


class FakeMachine(Installed):
    PORTS = 0x10000

    def setUp(self):
        super().setUp()
        self.add_function("00:00.0", 0x8086, 0x2580, 0x06000000)
        self.add_function("01:05.0", 0x105A, 0x0D30, 0x01040002, {0x2C: 0x4D33105A})  # RAID
        self.add_function("03:00.0", 0x197B, 0x2363, 0x01060103)  # JMicron in AHCI mode
        # No driver that uses the Super I/O ports is bound (the library refuses them when it
        # cannot tell).
        for folder in (("bus", "platform", "drivers"), ("module",)):
            os.makedirs(self.path("sys", *folder))
        self.initial = bytearray((p * 7 + 3) & 0xFF for p in range(self.PORTS))
        self.initial[0x2F] = 0x87  # the data port reads an ITE vendor byte, every time
        with open(self.path("port"), "wb") as f:
            f.write(self.initial)
        with open(self.path("ioports"), "w") as f:
            f.write("0000-0cf7 : PCI Bus 0000:00\n0cf8-0cff : PCI conf1\n"
                    "0d00-ffff : PCI Bus 0000:00\n")
        self.env.update(VIVUZORE_SYSFS=self.path("sys"), VIVUZORE_PORT_DEVICE=self.path("port"),
                        VIVUZORE_IOPORTS=self.path("ioports"))

    def add_function(self, at, vendor, device, class_revision, dwords=None):
        config = bytearray(256)
        for offset, value in {0: vendor | device << 16, 8: class_revision, **(dwords or {})}.items():
            struct.pack_into("<I", config, offset, value)
        entry = self.path("sys", "bus", "pci", "devices", "0000:" + at)
        os.makedirs(entry)
        with open(os.path.join(entry, "config"), "wb") as f:
            f.write(config)
        for name, value in (("vendor", vendor), ("device", device)):
            with open(os.path.join(entry, name), "w") as f:
                f.write("0x%04x\n" % value)

    def changed_ports(self):
        with open(self.path("port"), "rb") as f:
            now = f.read()
        return {p: now[p] for p in range(self.PORTS) if now[p] != self.initial[p]}

    def test_storage_keys_and_the_promise_scan_are_answered_from_the_tree(self):
        status, out, err = self.ask("W6GX_JMICRON_AHCI", "W6GX_JMICRON_IDE", "PROMISE_RAID",
                                    "PROMISE_ATA100")
        self.assertEqual(status, 0, err)
        answers = [line.split() for line in out.splitlines()]
        self.assertEqual(answers, [["W6GX_JMICRON_AHCI", "1"], ["W6GX_JMICRON_IDE", "0"],
                                   ["PROMISE_RAID", "1"], ["PROMISE_ATA100", "0"]])
        self.assertIn("hardware", err)  # the notice before the first probe
        # Mechanism #1 was answered from sysfs: no byte of the port file moved.
        self.assertEqual(self.changed_ports(), {})

    def test_a_super_io_query_writes_at_the_ports_offsets(self):
        status, out, err = self.ask("--trace", "ITE_IT8705F")
        self.assertEqual(status, 0, err)
        self.assertIn("(answers from this machine's hardware", out.splitlines()[0])
        self.assertEqual(out.splitlines()[1], "(attach: 768 accesses)")
        self.assertIn("ITE_IT8705F  0", out)  # model byte 0x87 is no model
        accesses = [line.strip() for line in out.splitlines() if line.startswith("    ")]
        self.assertEqual(accesses, [
            "out  0x002e 0x87", "out  0x002e 0x01", "out  0x002e 0x55", "out  0x002e 0x55",
            "out  0x002e 0x20", "in   0x002f 0x87", "out  0x002e 0x22", "in   0x002f 0x87",
            "out  0x002e 0x21", "in   0x002f 0x87", "out  0x002e 0x02", "out  0x002f 0x02",
        ])
        self.assertEqual(self.changed_ports(), {0x2E: 0x02, 0x2F: 0x02})


class RealSysfs(Installed):
    def test_a_super_io_query_without_a_port_device_is_undetermined(self):
        self.env["VIVUZORE_PORT_DEVICE"] = self.path("no-port-device")
        status, out, err = self.ask("ITE_IT8705F")
        self.assertEqual(status, 3, out + err)
        self.assertIn("ITE_IT8705F  undetermined: port 0x2E: " + self.path("no-port-device") +
                      ": no such file or directory", out)


if __name__ == "__main__":
    case = sys.argv[3]
    if case == "RealSysfs" and not os.path.isdir("/sys/bus/pci/devices"):
        print("no PCI sysfs on this machine: skipped")
        sys.exit(SKIPPED)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[case])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
