#!/usr/bin/env python3
"""The real-kernel stage: boots each machine of machines.py under QEMU with Debian's own kernel
and a busybox initramfs that holds the package as `cmake --install` lays it out, runs its
checks inside (as root and as an ordinary user), reads their output from the serial console
and judges it.

    run_machines.py BUILD_DIR TEMP_BASE [--show] [MACHINE...]

BUILD_DIR is the native build (installed from, and its tool replays outside what a check
brought out); the kernel is kept in BUILD_DIR/kernel-cache after the first run
(fetch_kernel.sh). --show prints every check's output, not only that of measurements and
failures; MACHINE names the machines to boot (all by default). Everything else lies in a
folder under TEMP_BASE that goes at the end. The machines boot in parallel, as many at once as
this process may use processors, with KVM where /dev/kvm works and QEMU's emulator (TCG)
otherwise, each within TIMEOUT seconds. Exits 0 when every check passed, 1 when one failed,
77 (skipped) when QEMU cannot start at all."""
import argparse
import concurrent.futures
import ctypes
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache beside the sources
import machines  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
QEMU = "qemu-system-x86_64"
TIMEOUT = 60  # seconds for one machine, from QEMU's start to its power-off (about 7 here)
SKIPPED = 77
MARKER = re.compile(r"^@@@ check (\d+) (begin|end)(?: (\d+))?$")
# An access as the hardware library's trace shows it under an answer (backends/trace_line.h).
ACCESS = re.compile(r"^    ((in|inw|out|outd) +0x[0-9a-f]{4} 0x[0-9a-f]+"
                    r"|pci  \S+ r\d+ 0x[0-9a-f]{8})")

# The machines running now, which a stopped stage ends at once; none starts after the stop.
running = set()
stopping = threading.Event()


def say(text):
    print(text, flush=True)


# ---- QEMU ----

def qemu_starts(accelerator):
    """Whether QEMU starts with this accelerator: the machine made, firmware and all, but
    stopped before its first instruction (-S), and asked to quit."""
    try:
        done = subprocess.run([QEMU, "-accel", accelerator, "-M", "pc", "-nodefaults", "-S",
                               "-display", "none", "-monitor", "stdio"],
                              input=b"quit\n", capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, str(e)
    return done.returncode == 0, done.stderr.decode(errors="replace").strip()


def kvm_works():
    """KVM needs the processor's virtualisation (vmx, svm), which a /dev/kvm alone does not
    prove: without it a machine starts and never boots."""
    with open("/proc/cpuinfo") as f:
        flags = set(re.findall(r"\b(vmx|svm)\b", f.read()))
    return bool(flags) and os.access("/dev/kvm", os.R_OK | os.W_OK) and qemu_starts("kvm")[0]


def die_with_parent():
    """A QEMU outlives no killed stage: the kernel ends it with its parent (PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


# ---- The initramfs ----

def shared_libraries(files):
    """Every shared library that `ldd` names for these programs and libraries."""
    found = set()
    for path in files:
        done = subprocess.run(["ldd", path], capture_output=True, text=True)
        for line in done.stdout.splitlines():
            match = re.search(r"(?:=> )?(/\S+) \(0x", line)
            if match:
                found.add(match.group(1))
    return sorted(found)


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def module_files(kernel, names):
    """The .ko files of `names` and of what they depend on, dependencies first (a module's
    "depends=" in its .modinfo section names them)."""
    index = {}
    for folder, _, files in os.walk(os.path.join(kernel, "lib", "modules")):
        for name in files:
            if name.endswith(".ko"):
                index[name[:-3].replace("-", "_")] = os.path.join(folder, name)
    ordered = []

    def visit(name):
        path = index.get(name.replace("-", "_"))
        if not path:
            raise SystemExit(f"kernel stage: no module {name} in {kernel}")
        if path in ordered:
            return
        with open(path, "rb") as f:
            depends = re.search(rb"(?:^|\x00)depends=([^\x00]*)", f.read())
        for dependency in filter(None, (depends.group(1).decode() if depends else "").split(",")):
            visit(dependency)
        ordered.append(path)

    for name in names:
        visit(name)
    return ordered


def check_script(machine, skipped):
    lines = [f"# {machine.name}: {machine.what}"]
    for number, check in enumerate(machine.checks, 1):
        if number not in skipped:
            lines.append(f"check {number} {check.user} {shlex.quote(check.command)}")
    return "\n".join(lines) + "\n"


def make_initramfs(build, kernel, folder, chosen, skipped):
    """An uncompressed cpio archive: busybox, the package installed under /usr, the libraries
    it needs, the kernel_cost program, the modules and a script of checks for each machine."""
    root = os.path.join(folder, "root")
    subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, DESTDIR=root), timeout=120)
    cost = os.path.join(build, "kernel_cost")
    programs = list(elf_files(root))
    for library in shared_libraries(programs + [cost]):
        target = root + library
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(library, target)  # the file itself, where ldd found it
    for folder_name in ("bin", "proc", "sys", "dev", "tmp", "run", "etc", "checks", "modules"):
        os.makedirs(os.path.join(root, folder_name), exist_ok=True)
    busybox = shutil.which("busybox") or "/bin/busybox"
    shutil.copyfile(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copyfile(cost, os.path.join(root, "bin", "kernel_cost"))
    shutil.copyfile(os.path.join(HERE, "init.sh"), os.path.join(root, "init"))
    for program in ("bin/busybox", "bin/kernel_cost", "init"):
        os.chmod(os.path.join(root, program), 0o755)
    with open(os.path.join(root, "etc", "passwd"), "w") as f:
        f.write("root:x:0:0:root:/tmp:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n")
    with open(os.path.join(root, "etc", "group"), "w") as f:
        f.write("root:x:0:\nuser:x:1000:\n")
    for machine in chosen:
        for module in machine.modules:
            order = []
            for path in module_files(kernel, [module]):
                shutil.copyfile(path, os.path.join(root, "modules", os.path.basename(path)))
                order.append("/modules/" + os.path.basename(path))
            with open(os.path.join(root, "modules", module + ".order"), "w") as f:
                f.write("\n".join(order) + "\n")
        with open(os.path.join(root, "checks", machine.name + ".sh"), "w") as f:
            f.write(check_script(machine, skipped.get(machine.name, {})))
    archive = os.path.join(folder, "initramfs.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(archive, "wb") as f:
        subprocess.run(["cpio", "-o", "-H", "newc", "-R", "0:0", "--quiet"], cwd=root,
                       input=names, stdout=f, check=True)
    return archive


# ---- One machine ----

def boot(machine, kernel_image, initramfs, accelerator, folder):
    """Runs the machine to its power-off; gives its console's lines, the seconds it took and
    what went wrong with it, if anything did."""
    console = os.path.join(folder, machine.name + ".console")
    command = [QEMU, "-M", "pc", "-accel", accelerator, "-m", "256", "-smp", "1",
               "-nodefaults", "-display", "none", "-no-reboot", "-serial", "file:" + console,
               "-kernel", kernel_image, "-initrd", initramfs,
               "-append", f"console=ttyS0 panic=-1 quiet quentar.machine={machine.name} "
                          f"{machine.append}".strip(),
               *machine.devices]
    start = time.monotonic()
    problem = None
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent) as qemu:
        running.add(qemu)
        try:
            _, errors = qemu.communicate(timeout=TIMEOUT)
            if qemu.returncode != 0:
                problem = f"QEMU exited with {qemu.returncode}: {errors.strip()}"
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.communicate()
            problem = f"did not power off within {TIMEOUT} s"
        finally:
            running.discard(qemu)
    seconds = time.monotonic() - start
    lines = []
    if os.path.exists(console):
        with open(console, encoding="utf-8", errors="replace") as f:
            lines = f.read().replace("\r", "").split("\n")
    return lines, seconds, problem


def outputs(lines):
    """Each check's output lines and exit status, by its number."""
    found, current = {}, None
    for line in lines:
        marker = MARKER.match(line)
        if marker and marker.group(2) == "begin":
            current = int(marker.group(1))
            found[current] = ([], None)
        elif marker and current is not None:
            found[current] = (found[current][0], int(marker.group(3)))
            current = None
        elif current is not None:
            found[current][0].append(line)
    return found


ANSWER = re.compile(r"^(\S+)\s+(0|1|undetermined: .*)$")


def answers_in(text):
    """The answers of a run, from its --json document or from its lines `QUERY  ANSWER`."""
    document = machines.json_document(text)
    if document is not None:
        return {a["query"]: a["answer"] if a["answer"] is not None
                else "undetermined: " + a["undetermined"]["reason"]
                for a in document["answers"]}
    found = {}
    for line in text.splitlines():
        match = ANSWER.match(line)
        if match:
            found[match.group(1)] = match.group(2)
    return found


def judge(check, output, status, outside):
    """What is wrong with a check's output, one problem a line; empty when it passed."""
    problems = []
    if status != check.status:
        problems.append(f"exit status {status}, expected {check.status}")
    text = "\n".join(output)
    if check.answers:
        try:
            got = answers_in(text)
        except ValueError as e:
            got, problems = {}, problems + [f"unreadable JSON: {e}"]
        for query, expected in check.answers.items():
            answer = got.get(query)
            if isinstance(expected, int):
                if str(answer) != str(expected):
                    problems.append(f"{query}: {answer}, expected {expected}")
            elif answer is None or not re.fullmatch(expected, str(answer)):
                problems.append(f"{query}: {answer}, expected {expected}")
    position = 0
    for pattern in check.lines:
        while position < len(output) and not re.search(pattern, output[position]):
            position += 1
        if position == len(output):
            problems.append(f"no line matches {pattern!r} (in this order)")
            break
        position += 1
    if check.accesses is not None:
        trace = tuple(line.strip() for line in output if ACCESS.match(line))
        if trace != check.accesses:
            problems.append("accesses " + " | ".join(trace) + ", expected " +
                            " | ".join(check.accesses))
    if check.outside and not problems:
        problems += check.outside(text + "\n", outside)
    return problems


def run_machine(machine, kernel_image, initramfs, accelerator, folder, skipped, outside, show):
    """The machine's report lines, and how many of its checks passed, failed and were
    skipped."""
    if stopping.is_set():
        return [], {}
    lines, seconds, problem = boot(machine, kernel_image, initramfs, accelerator, folder)
    found = outputs(lines)
    up = next((line for line in lines if line.startswith(f"@@@ machine {machine.name} up")), "")
    report = [f"machine {machine.name} ({machine.what}): {seconds:.1f} s"
              + (f", {up[4:]}" if up else "")]
    if problem:
        report.append(f"  FAILED: the machine {problem}")
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for number, check in enumerate(machine.checks, 1):
        head = f"{check.user:4}  {check.what}"
        if number in skipped:
            report.append(f"  skip  {head}: {skipped[number]}")
            counts["skipped"] += 1
            continue
        output, status = found.get(number, ([], None))
        problems = ["it did not finish"] if status is None else \
            judge(check, output, status, outside)
        report.append(f"  {'ok  ' if not problems else 'FAIL'}  {head}")
        if check.report and accelerator == "tcg":
            report.append("          (measured under TCG, QEMU's emulator of the processor)")
        if check.report or problems or show:
            report += ["          " + line for line in output if line]
        report += [f"        - {why}" for why in problems]
        counts["failed" if problems else "passed"] += 1
    if problem or counts["failed"]:
        report.append(f"  the console of {machine.name}, last lines:")
        report += ["    | " + line for line in lines[-40:]]
    return report, counts


# ---- The stage ----

def stop(signum, _frame):
    """A stage that is stopped ends its machines, and its folder still goes."""
    stopping.set()
    for qemu in list(running):
        qemu.kill()
    raise SystemExit(128 + signum)


def remove_stale(base):
    """Folders of runs that were killed: their process is gone."""
    for name in os.listdir(base):
        match = re.fullmatch(r"kernel-(\d+)-\w+", name)
        if match and not os.path.exists(f"/proc/{match.group(1)}"):
            shutil.rmtree(os.path.join(base, name), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="The real-kernel stage.")
    parser.add_argument("build")
    parser.add_argument("base")
    parser.add_argument("--show", action="store_true")
    parser.add_argument("names", nargs="*", metavar="MACHINE")
    arguments = parser.parse_intermixed_args()
    build, base, names = os.path.abspath(arguments.build), arguments.base, arguments.names
    chosen = [m for m in machines.MACHINES if not names or m.name in names]
    if names and len(chosen) != len(names):
        raise SystemExit(f"kernel stage: known machines: "
                         f"{', '.join(m.name for m in machines.MACHINES)}")
    if not shutil.which(QEMU):
        say(f"kernel stage skipped: QEMU cannot start: {QEMU} is not installed "
            "(package qemu-system-x86; scripts/install-deps.sh installs it)")
        return SKIPPED
    started, why = qemu_starts("tcg")
    if not started:
        say(f"kernel stage skipped: QEMU cannot start: {why}")
        return SKIPPED
    accelerator = "kvm" if kvm_works() else "tcg"
    start = time.monotonic()
    fetched = subprocess.run(["bash", os.path.join(HERE, "fetch_kernel.sh"),
                              os.path.join(build, "kernel-cache")],
                             stdout=subprocess.PIPE, text=True)
    if fetched.returncode != 0:
        say("kernel stage: Debian's kernel could not be had (fetch_kernel.sh)")
        return 1
    kernel = fetched.stdout.strip()
    kernel_image = sorted(os.path.join(kernel, "boot", n)
                          for n in os.listdir(os.path.join(kernel, "boot")))[-1]

    tool = os.path.join(build, "bin", "quentar")
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    skipped = {}
    for machine in chosen:
        for number, check in enumerate(machine.checks, 1):
            if check.needs and check.needs not in help_text:
                skipped.setdefault(machine.name, {})[number] = \
                    f"`quentar --help` does not mention {check.needs} yet"

    os.makedirs(base, exist_ok=True)
    remove_stale(base)
    folder = tempfile.mkdtemp(prefix=f"kernel-{os.getpid()}-", dir=base)
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    workers = min(len(chosen), len(os.sched_getaffinity(0)))
    pool = concurrent.futures.ThreadPoolExecutor(workers)
    try:
        initramfs = make_initramfs(build, kernel, folder, chosen, skipped)
        say(f"kernel stage: {len(chosen)} machines on {os.path.basename(kernel_image)}, "
            f"{'KVM' if accelerator == 'kvm' else 'TCG (emulated, no KVM here)'}, "
            f"{workers} at a time; set up in {time.monotonic() - start:.1f} s")
        outside = machines.Outside(tool, folder)
        runs = [pool.submit(run_machine, m, kernel_image, initramfs, accelerator, folder,
                            skipped.get(m.name, {}), outside, arguments.show) for m in chosen]
        results = [run.result() for run in runs]
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        shutil.rmtree(folder, ignore_errors=True)
    total = {"passed": 0, "failed": 0, "skipped": 0}
    for report, counts in results:
        say("\n".join(report))
        for outcome, count in counts.items():
            total[outcome] += count
    say(f"kernel stage: {total['passed']} passed, {total['failed']} failed, "
        f"{total['skipped']} skipped on {len(chosen)} machines, "
        f"in {time.monotonic() - start:.1f} s")
    return 1 if total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
