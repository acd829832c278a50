"""The machines of the real-kernel stage and what each is asked: a table that run_machines.py
boots and checks. A machine is QEMU's -M pc with the devices listed, booted with Debian's
kernel and the initramfs that holds the installed package; each of its checks is a command run
inside, as root or as the ordinary user "user", with what its output must show.

To add a check, add a Check to a machine's list; to add a machine, add a Machine. Inside, the
commands run under busybox sh with the installed tool on PATH, and as root they may also use
`load MODULE` (insmod it with its dependencies, from the Debian kernel's modules) and
`config FUNCTION OFFSET [BYTE]` (read, or write, one byte of a PCI function's configuration
space through sysfs: the test sets the machine up this way; the library never writes there).
"""
import json
import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import Callable, Optional


@dataclass
class Check:
    what: str                     # what it shows, in one line
    command: str                  # busybox sh, inside the machine
    user: str = "root"            # "root" or "user" (uid 1000, no capabilities)
    status: int = 0               # the command's exit status
    answers: dict = field(default_factory=dict)  # query -> 0, 1 or "undetermined: REGEX"
    lines: tuple = ()             # regular expressions that lines match, in this order
    accesses: Optional[tuple] = None  # the whole access trace, line by line
    needs: Optional[str] = None   # a word that `quentar --help` must hold, else skipped
    outside: Optional[Callable] = None  # (output, Outside) -> problems, checked outside
    report: bool = False          # a measurement: its output goes into the stage's report


@dataclass
class Machine:
    name: str
    what: str
    devices: list                 # QEMU arguments beyond the machine itself
    checks: list
    append: str = ""              # kernel command line beyond the console and quentar.machine
    modules: tuple = ()           # kernel modules the checks load


@dataclass
class Outside:
    """What a check outside the machine has: the tool of the build tree and a folder."""
    tool: str
    folder: str


# ---- PCI functions at the places the storage probes read ----

def bridges():
    """Six PCI-to-PCI bridges at 00:10.0-00:15.0, ids br1-br6: the firmware numbers buses in
    slot order, so the bridge with id brN leads to bus N."""
    arguments = []
    for n in range(1, 7):
        arguments += ["-device", f"pci-bridge,chassis_nr={n},id=br{n},addr={0x0f + n:x}.0"]
    return arguments


def place(at):
    """QEMU's bus= and addr= for a function at "BB:DD.F" (buses 1-6 behind bridges())."""
    bus, slot = at.split(":")
    device, function = slot.split(".")
    where = f"addr={int(device, 16):x}.{function}"
    return where if bus == "00" else f"bus=br{int(bus, 16)},{where}"


def function_at(at, device):
    """QEMU's arguments for a function at `at`: `device` is QEMU's device with its options, or
    a class code (base class and sub-class; the programming interface reads 0) for a virtio
    block device with no medium, which takes any class: any storage mode at any place."""
    if isinstance(device, str):
        return ["-device", f"{device},{place(at)}"]
    node = "disk" + re.sub(r"\W", "", at)
    return ["-blockdev", f"null-co,node-name={node}",
            "-device", f"virtio-blk-pci,drive={node},class={device:#06x},{place(at)}"]


# Each function placed, and the answers of the keys that read its place.
STORAGE = [
    # where     class code, or device   the keys that read there
    ("00:05.0", 0x0180,                 {"SIS_R": 0, "SIS_S": 0}),  # other mass storage
    ("00:0a.0", 0x0104,                 {"SIL3114_R": 1, "SIL3114_S": 0}),  # RAID
    ("00:0f.0", 0x0104,                 {"VIA_R": 1}),
    # Functions 1 and 2 of slot 0x1f are seen only beside a function 0 that says the slot is
    # multi-function: a virtio RNG, no storage controller.
    ("00:1f.0", "virtio-rng-pci,multifunction=on", {}),
    ("00:1f.1", 0x0106,                 {"ULI_AHCI": 1, "ULI_RAID": 1}),  # Serial ATA
    # A real AHCI controller (class 0x010601): Serial ATA carries the RAID bit.
    ("00:1f.2", "ich9-ahci",            {"ICH6R_": 1}),
    ("03:00.0", 0x0101,                 {"M2J-TZ_JMICRON_RAID": 0, "M2J-TZ_JMICRON_IDE": 1,  # IDE
                                         "W6GX_JMICRON_RAID": 0, "W6GX_JMICRON_IDE": 1,
                                         "W6GX_JMICRON_AHCI": 0}),
    ("06:05.0", 0x0104,                 {"Y3_3114_R": 1, "Y3_3114_S": 0}),
]
STORAGE_ANSWERS = {key: answer for _, _, keys in STORAGE for key, answer in keys.items()}
STORAGE_ANSWERS.update(PROMISE_ATA100=0, PROMISE_RAID=0, PROMISE_RAID0=0)  # no Promise function
STORAGE_DEVICES = bridges() + [argument for at, device, _ in STORAGE
                               for argument in function_at(at, device)]
STORAGE_QUERIES = " ".join(STORAGE_ANSWERS)

# Every Super I/O and card-reader question, which the port device answers or refuses.
SUPER_IO = ["WINBOND_W83627GF", "WINBOND_W83627GF_SCR", "ITE_IT8703F", "ITE_IT8705F",
            "ITE_IT8707F", "ITE_IT8708F", "ITE_SCR", "WINBOND_W83L518D_MS",
            "WINBOND_W83L518D_SD"]


def every(answer, queries):
    return {query: answer for query in queries}


# An ITE key sent to 0x2E with nothing there: the model byte reads all ones, and the
# conversation ends at the first read.
EMPTY_ITE_CONVERSATION = ("out  0x002e 0x87", "out  0x002e 0x01", "out  0x002e 0x55",
                          "out  0x002e 0x55", "out  0x002e 0x20", "in   0x002f 0xff")

PORT_DEVICE_FOR_USERS = "undetermined: port 0x2E: /dev/port: permission denied"


# ---- A survey saved inside, replayed outside ----

def saved(asked):
    """A run of `asked` that saves its board, and the board file after its JSON document."""
    return (f"quentar {asked} --json --save-board /tmp/board-$(id -u).json; status=$?; "
            "echo '--- board'; cat /tmp/board-$(id -u).json; exit $status")

def json_document(text):
    """The JSON document among the lines of a check's output (stderr is in them too): from a
    line "{" to the next line "}"; None when there is none."""
    lines = text.split("\n")
    if "{" not in lines:
        return None
    start = lines.index("{")
    end = lines.index("}", start)
    return json.loads("\n".join(lines[start:end + 1]))


def trace_digest(lines):
    """A saved board's digest of a trace (sim::TraceDigest): FNV-1a, 64 bits, over the lines,
    each followed by a newline."""
    digest = 0xcbf29ce484222325
    for byte in "".join(line + "\n" for line in lines).encode():
        digest = ((digest ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "fnv1a64:%016x" % digest


def comparable(evidence):
    """Evidence without the names of PCI IDs, which come from the database of the system that
    shows them (the machine has none), and without the tool's own accesses, which only a traced
    run shows."""
    evidence = dict(evidence or {})
    evidence.pop("tool_trace", None)
    ids = evidence.get("pci", {}).get("ids") or {}
    for name in ("vendor_name", "device_name"):
        ids.pop(name, None)
    return evidence


def replayed_alike(asked, space=256):
    """A check of the output of saved(asked) outside: the simulated PC playing the board asks
    `asked` again (the closing question too) and gives every answer the machine gave, with the
    same evidence, and each access trace (the load's too) is the one whose digest the board's
    record keeps. Each function's configuration space in the board is `space` bytes long, what
    the kernel lets the user who ran the survey read."""
    return lambda output, outside: replay_problems(asked, space, output, outside)


def replay_problems(asked, space, output, outside):
    survey, _, board = output.partition("\n--- board\n")
    shown = {len(f.get("config", [])) * 16 for f in json.loads(board).get("pci", [])}
    if shown != {space}:
        return [f"the board holds configuration spaces of {sorted(shown)} bytes, not {space}"]
    descriptor, path = tempfile.mkstemp(suffix=".json", dir=outside.folder)
    with os.fdopen(descriptor, "w", encoding="utf-8") as f:
        f.write(board)
    done = subprocess.run([outside.tool, "--board", path, *asked.split(), "--json", "--trace"],
                          capture_output=True, text=True, timeout=60)
    os.remove(path)
    if done.returncode not in (0, 3):
        return [f"the replay of the saved board failed ({done.returncode}): {done.stderr}"]
    inside, replayed = json_document(survey), json.loads(done.stdout)
    record = json.loads(board)["saved"]
    problems = [f"the saved board notes: {note}" for note in record.get("notes", [])]
    questions = replayed["answers"] + replayed.get("closing", [])
    if [q["query"] for q in questions] != [q["query"] for q in record["questions"]]:
        problems.append("the replay asks other questions than the record holds")
    if trace_digest(t["text"] for t in replayed["attach"]["trace"]) != record["attach"]["trace"]:
        problems.append("the load's accesses differ from the machine's")
    for question, kept in zip(questions, record["questions"]):
        if trace_digest(t["text"] for t in question["trace"]) != kept["trace"]:
            problems.append(f"{question['query']}: its accesses differ from the machine's")
    for was, now in zip(inside["answers"], replayed["answers"]):
        if (was["query"], was["answer"], was.get("undetermined")) != \
                (now["query"], now["answer"], now.get("undetermined")):
            problems.append(f"{was['query']}: {was['answer']} in the machine, {now['answer']} "
                            "replayed")
        elif comparable(was.get("evidence")) != comparable(now.get("evidence")):
            problems.append(f"{was['query']}: its evidence differs: {was.get('evidence')} in "
                            f"the machine, {now.get('evidence')} replayed")
    return problems


# ---- The machines ----

SMBUS_FUNCTION = "00:01.3"  # the PIIX4 power-management function of -M pc
SMBUS_BOARD = "R2L650"  # whose monitor question drives host layout A at 0xE800, and nothing else
SMBUS_MONITOR = "WINBOND_W83791SD_" + SMBUS_BOARD

MACHINES = [
    Machine(
        "storage",
        "storage functions at the probes' places, buses 1-6 behind bridges, nothing at 0x2E",
        STORAGE_DEVICES,
        [
            Check("the storage keys answer from the class codes, read through sysfs by root",
                  f"quentar {STORAGE_QUERIES}", answers=STORAGE_ANSWERS),
            Check("and the same for a user, who may read the first 64 bytes",
                  f"quentar {STORAGE_QUERIES}", user="user", answers=STORAGE_ANSWERS),
            Check("the kernel gives root all 256 bytes of a function's configuration space",
                  "wc -c </sys/bus/pci/devices/0000:00:0a.0/config", lines=(r"^256$",)),
            Check("and a user the first 64",
                  "wc -c </sys/bus/pci/devices/0000:00:0a.0/config", user="user",
                  lines=(r"^64$",)),
            Check("/dev/port for real: the ITE key at an empty 0x2E, whose data port reads 0xFF",
                  "quentar --trace ITE_IT8705F", answers={"ITE_IT8705F": 0},
                  accesses=EMPTY_ITE_CONVERSATION),
            Check("a user may not open /dev/port: the Super I/O answers are undetermined",
                  "quentar ITE_IT8705F", user="user", status=3,
                  answers={"ITE_IT8705F": PORT_DEVICE_FOR_USERS}),
            Check("root's survey: every answer determined",
                  "quentar --survey --json", answers={**every(0, SUPER_IO), **STORAGE_ANSWERS}),
            Check("a user's survey: the storage answers, and the port device refused",
                  "quentar --survey --json", user="user", status=3,
                  answers={**every(PORT_DEVICE_FOR_USERS, SUPER_IO), **STORAGE_ANSWERS}),
            Check("a survey saved inside the machine, replayed outside with the same answers "
                  "and accesses",
                  saved("--survey"), outside=replayed_alike("--survey")),
            Check("and a user's, who sees 64 bytes of each function and no port device",
                  saved("--survey"), user="user", status=3,
                  outside=replayed_alike("--survey", space=64)),
            Check("the kernel's own cost of a sysfs configuration read and a /dev/port read",
                  "kernel_cost /sys/bus/pci/devices/0000:00:00.0/config 8 /dev/port 0x2f", report=True,
                  lines=(r"^sysfs configuration read: \d+ ns", r"^/dev/port read: \d+ ns")),
        ]),
    Machine(
        "smbus",
        "the PIIX4 SMBus host moved to 0xE800, without its driver and then with it",
        # A display's DDC device on the host's bus at the monitor's address (0x5E, 7-bit 0x2F):
        # a device that acknowledges, whose register 0x58 is no W83791SD's chip ID.
        ["-device", "i2c-ddc,bus=i2c,address=0x2f"],
        [
            Check("the SMBus host's base (register 0x90) set to 0xE800, its enable bit (0xD2 "
                  "bit 0) set",
                  f"config {SMBUS_FUNCTION} 0x90 0x01 && config {SMBUS_FUNCTION} 0x91 0xe8 && "
                  f"config {SMBUS_FUNCTION} 0xd2 $(( $(config {SMBUS_FUNCTION} 0xd2) | 1 )) && "
                  f"config {SMBUS_FUNCTION} 0x91",
                  lines=(r"^232$",)),
            Check("a monitor query drives the real host at 0xE800: nothing answers at 0x5A "
                  "(device error), the DDC device at 0x5E does (completed, its byte read)",
                  f"quentar --trace {SMBUS_MONITOR}", answers={SMBUS_MONITOR: 0},
                  lines=(r"^    out  0xe804 0x5b$", r"^    in   0xe800 0x04$",
                         r"^    out  0xe804 0x5f$", r"^    in   0xe800 0x02$",
                         r"^    in   0xe805 0x[0-9a-f]{2}$")),
            Check("a survey with that monitor saved inside, replayed outside alike: the real "
                  "host's polls and the DDC device's byte",
                  saved(f"--survey --mainboard {SMBUS_BOARD}"),
                  outside=replayed_alike(f"--survey --mainboard {SMBUS_BOARD}")),
            Check("i2c-piix4 loads and claims the host",
                  "load i2c-piix4 && grep piix4 /proc/ioports",
                  lines=(r"^\s*e800-e80[0-9a-f] : piix4_smbus$",)),
            Check("the library refuses the host that the driver has claimed, naming the driver",
                  f"quentar {SMBUS_MONITOR}", status=3,
                  answers={SMBUS_MONITOR:
                           "undetermined: port 0xE80[0-9A-F]: claimed by piix4_smbus"}),
        ],
        modules=("i2c-piix4",)),
    Machine(
        "lockdown",
        "kernel lockdown (lockdown=integrity) with a RAID function at 00:0a.0",
        function_at("00:0a.0", 0x0104),
        [
            Check("the kernel is locked down", "cat /sys/kernel/security/lockdown",
                  lines=(r"\[integrity\]",)),
            Check("the port device is refused to root, and the answer undetermined with why",
                  "quentar --trace ITE_IT8705F", status=3,
                  answers={"ITE_IT8705F":
                           "undetermined: port 0x2E: /dev/port: operation not permitted"}),
            Check("configuration space is still read through sysfs",
                  "quentar SIL3114_R", answers={"SIL3114_R": 1}),
        ],
        append="lockdown=integrity"),
]
