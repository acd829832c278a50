#!/usr/bin/env python3
"""An interrupted quentar leaves the board as it found it: a signal that comes while a query
has the SMBus device at 0x5A prepared waits for the query to give both registers back, and the
run then ends with what was answered so far and exit status 130.

The board is T9D740's with a slow SMBus host (each transaction about 120 ms), so that the test
sees the preparation in the access trace as it is written and signals in the middle of it.
Natively the tool traces (--trace, into a file in TMPDIR that must be gone afterwards); the PE32
tool under Wine is traced by the simulated VIVUZORE.DLL into a file of the test's, and only
SIGINT reaches it (Wine turns it into Ctrl-C for the console control handler; SIGTERM, SIGHUP
and SIGQUIT end a Wine process without asking it). GenerateConsoleCtrlEvent from another
Windows program is no way in here: it needs a console that both share, and a Wine process
started without a terminal has none (ERROR_INVALID_HANDLE). Environment as for cli_test.py."""
import glob
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import jsonschema

SOURCE = os.environ["QUENTAR_SOURCE_DIR"]
TOOL = os.environ["QUENTAR_TOOL"]
WINE = os.environ.get("QUENTAR_WINE") == "1"
TEST_TMP = os.environ.get("QUENTAR_TEST_TMP")
T9D740 = "WINBOND_W83791SD_T9D740"
with open(os.path.join(SOURCE, "docs", "quentar-output.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)

# The accesses that show the routing device prepared: register 0x4E given its route bits, then
# register 0x84 the T9D740's route. The board holds 0x80 and 0x01 there.
ROUTE_BITS_SET = "out  0xe608 0x83"
ROUTE_SELECTED = "out  0xe608 0x03"
AS_FOUND = {0x4E: 0x80, 0x84: 0x01}


def slow_board(folder):
    with open(os.path.join(SOURCE, "boards", "board-t9d740.json"), encoding="utf-8") as f:
        board = json.load(f)
    board["smbus"][0]["completes_on_read"] = 10  # a status read every 10 ms
    path = os.path.join(folder, "slow-t9d740.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(board, f)
    return path


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def routing_device(lines):
    """What the writes of a layout-B host at 0xE600 left in the registers of the device at
    0x5A, and every value each register was given on the way."""
    latch, registers, history = {}, {}, {}
    for line in lines:
        parts = line.split()
        if len(parts) < 3 or parts[0] != "out":
            continue
        port, value = int(parts[1], 16), int(parts[2], 16)
        if port == 0xE603 and value == 0x12:  # start: a byte-data transaction
            if latch.get(0xE604) == 0x5A:  # written, not read (bit 0)
                command, data = latch[0xE605], latch[0xE608]
                registers[command] = data
                history.setdefault(command, []).append(data)
        else:
            latch[port] = value
    return registers, history


class Interrupted(unittest.TestCase):
    SIGNALS = [signal.SIGINT] if WINE else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP,
                                            signal.SIGQUIT]

    def setUp(self):
        if TEST_TMP:
            os.makedirs(TEST_TMP, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="quentar-interrupt-", dir=TEST_TMP)
        self.addCleanup(shutil.rmtree, self.folder)
        self.board = slow_board(self.folder)
        self.temp = os.path.join(self.folder, "tmp")  # the tool's TMPDIR
        os.makedirs(self.temp)

    def start(self, arguments, stdout=subprocess.PIPE):
        """The tool asking the slow board; gives the process and the trace file to watch."""
        env = dict(os.environ, TMPDIR=self.temp)
        if WINE:
            trace = os.path.join(self.folder, "sim.trace")
            env["VIVUZORE_SIM_TRACE"] = windows_path(trace)
            command = ["wine", TOOL, "--board", windows_path(self.board)] + arguments
        else:
            trace = None  # the tool's own, in TMPDIR
            command = [TOOL, "--board", self.board, "--trace"] + arguments
        process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, trace

    def trace_file(self, trace):
        if trace:
            return trace
        found = glob.glob(os.path.join(self.temp, "quentar-trace-*"))
        return found[0] if found else None

    def wait_for(self, process, trace, line, seconds=60):
        """Until `line` is in the trace; the query that wrote it is then under way."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(self.trace_file(trace) or "", encoding="utf-8", errors="replace") as f:
                    if line in f.read().splitlines():
                        return
            except FileNotFoundError:  # not made yet, or already gone with the tool
                pass
            self.assertIsNone(process.poll(), "the tool ended before it wrote " + line)
            time.sleep(0.005)
        self.fail("no " + line + " in the trace within %d s" % seconds)

    def finish(self, process):
        out, err = process.communicate(timeout=60)
        return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def accesses(self, out, trace):
        if trace:
            with open(trace, encoding="utf-8") as f:
                return f.read().splitlines()
        return [line.strip() for line in out.splitlines() if line.startswith("    ")]

    def assert_as_found(self, lines):
        registers, history = routing_device(lines)
        self.assertEqual({r: history.get(r, [])[:1] for r in AS_FOUND}, {0x4E: [0x83], 0x84: [0x03]},
                         "the query never prepared the routing device")
        self.assertEqual({r: registers.get(r) for r in AS_FOUND}, AS_FOUND)

    def test_a_signal_waits_for_the_query_which_gives_back_what_it_wrote(self):
        for number in self.SIGNALS:
            with self.subTest(signal=number.name):
                process, trace = self.start([T9D740, T9D740])
                self.wait_for(process, trace, ROUTE_BITS_SET)
                process.send_signal(number)
                status, out, err = self.finish(process)
                self.assertEqual(status, 130, err)
                self.assertEqual([line for line in out.splitlines() if line.startswith(T9D740)],
                                 [T9D740 + "  1"])
                self.assertIn("interrupted by %s after 1 of 2 queries"
                              % ("Ctrl-C" if WINE else number.name), err)
                self.assert_as_found(self.accesses(out, trace))
                self.assertEqual(glob.glob(os.path.join(self.temp, "quentar-trace-*")), [])
                if trace:
                    os.remove(trace)

    def test_a_second_signal_is_told_that_the_board_is_being_restored(self):
        process, trace = self.start([T9D740])
        self.wait_for(process, trace, ROUTE_BITS_SET)
        process.send_signal(signal.SIGINT)
        self.wait_for(process, trace, ROUTE_SELECTED)
        process.send_signal(signal.SIGINT)
        status, out, err = self.finish(process)
        self.assertEqual(status, 130, err)
        self.assertIn("again: the board is being restored; waiting for " + T9D740, err)
        self.assertIn(T9D740 + "  1\n", out)
        self.assert_as_found(self.accesses(out, trace))

    @unittest.skipIf(WINE, "the survey traces into a file of the tool's own, which the test "
                           "cannot watch under Wine")
    def test_an_interrupted_survey_prints_what_it_found_so_far(self):
        """And saves the board of the questions it asked."""
        saved = os.path.join(self.folder, "saved.json")
        process, trace = self.start(["--survey", "--json", "--mainboard", "T9D740",
                                     "--save-board", saved])
        self.wait_for(process, trace, ROUTE_BITS_SET)
        process.send_signal(signal.SIGINT)
        status, out, err = self.finish(process)
        self.assertEqual(status, 130, err)
        document = json.loads(out)
        self.assertIsNone(jsonschema.exceptions.best_match(
            jsonschema.Draft202012Validator(SCHEMA).iter_errors(document)))
        self.assertEqual(document["interrupted"], "SIGINT")
        self.assertEqual(document["answers"][-1]["query"], T9D740)
        self.assertEqual(document["answers"][-1]["answer"], 1)
        self.assert_as_found([item["text"] for item in document["answers"][-1]["trace"]])
        with open(saved, encoding="utf-8") as f:
            record = json.load(f)["saved"]
        self.assertEqual([q["query"] for q in record["questions"]],
                         [a["query"] for a in document["answers"] + document.get("closing", [])])

    def test_a_signal_repeated_between_queries_stops_the_tool_at_once(self):
        """The tool writes into a pipe that nobody reads: once the pipe is full it waits
        between two queries, where there is nothing to restore."""
        queries = os.path.join(self.folder, "queries.txt")
        with open(queries, "w") as f:
            f.write("ITE_IT8705F\n" * 5000)
        process, _ = self.start(["--from", windows_path(queries) if WINE else queries])
        deadline = time.monotonic() + 60
        while not self.waits_to_write(process.pid):
            self.assertIsNone(process.poll(), "the tool ended before the pipe was full")
            self.assertLess(time.monotonic(), deadline, "the pipe never filled")
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        time.sleep(0.3)
        self.assertIsNone(process.poll(), "one signal between queries did not wait")
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
        self.assertEqual(process.returncode, 130 if WINE else -signal.SIGINT)
        self.assertEqual(glob.glob(os.path.join(self.temp, "quentar-trace-*")), [])

    @staticmethod
    def waits_to_write(pid):
        """The process's first thread waits for room in a pipe (the kernel's wait channel
        is pipe_write, or anon_pipe_write)."""
        with open("/proc/%d/wchan" % pid) as f:
            return "pipe_write" in f.read()


if __name__ == "__main__":
    unittest.main(verbosity=2)
