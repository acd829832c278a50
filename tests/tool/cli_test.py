#!/usr/bin/env python3
"""The quentar tool run as its users run it: every bad input gets a clear answer, the exit
statuses say what scripts expect, and --json output holds to docs/quentar-output.schema.json.

Runs the native tool, or with QUENTAR_WINE=1 the PE32 tool under Wine. Environment:
QUENTAR_SOURCE_DIR, QUENTAR_TOOL (the tool), and for the native tool QUENTAR_REFUSING_TOOL,
a build of it whose hardware library is tests/tool/refusing_module.cpp."""
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import jsonschema

sys.dont_write_bytecode = True  # the module beside this one leaves no cache in the source tree
from board_builder import board_file, chip, pci_function  # noqa: E402

SOURCE = os.environ["QUENTAR_SOURCE_DIR"]
TOOL = os.environ["QUENTAR_TOOL"]
WINE = os.environ.get("QUENTAR_WINE") == "1"
REFUSING_TOOL = os.environ.get("QUENTAR_REFUSING_TOOL")
HAS_LIBPCI = os.environ.get("QUENTAR_TOOL_HAS_LIBPCI") == "1"  # the names of PCI IDs
TEST_TMP = os.environ.get("QUENTAR_TEST_TMP")  # in the build tree: a killed run leaves it there
BOARDS = os.path.join(SOURCE, "boards")
with open(os.path.join(SOURCE, "docs", "quentar-output.schema.json")) as schema_file:
    SCHEMA = json.load(schema_file)


def board(name):
    return os.path.join(BOARDS, name)


def board_text(name):
    with open(board(name), encoding="utf-8") as f:
        return f.read()


# The native tool asks the hardware unless told otherwise; this build has none to ask.
SIMULATED = [] if WINE else ["--board", board("reference.json")]


def run(arguments, tool=TOOL, cwd=None, env=None, stdin=b"", stdout=subprocess.PIPE):
    """Runs the tool; gives its exit status, standard output and standard error as text."""
    environment = dict(os.environ, **(env or {}))
    command = (["wine"] if WINE and tool.endswith(".exe") else []) + [tool] + arguments
    done = subprocess.run(command, cwd=cwd, env=environment, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120)
    text = (done.stdout or b"").decode("utf-8", "replace")
    return done.returncode, text, done.stderr.decode("utf-8", "replace")


def own_lines(stderr):
    """The tool's own lines of standard error, without what Wine writes when it traces."""
    return [line for line in stderr.splitlines() if line.startswith("quentar:")]


class Scratch(unittest.TestCase):
    def setUp(self):
        if TEST_TMP:
            os.makedirs(TEST_TMP, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="quentar-cli-", dir=TEST_TMP)
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, text, mode="w"):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            f.write(text)
        return path


class BadInput(Scratch):
    """Each bad input ends with exit status 2 and one message that says what is wrong."""

    USAGE = [
        (["--board", "--keys"], "--board needs a board FILE, not the option --keys"),
        (["--board", "", "--keys"], "--board needs a board FILE, not an empty one"),
        (["-v"], "unknown option -v"),
        (["ITE_SCR", ""], "an empty query holds no dispatch key"),
        ([], "nothing to ask"),
        (["--keys", "ITE_SCR"], "--keys takes no QUERY"),
        (["--keys", "--survey"], "--keys and --survey cannot go together"),
        (["--quiet", "--json", "ITE_SCR"], "--quiet prints nothing"),
        (["--mainboard", "Q7M", "ITE_SCR"], "--mainboard goes with --survey"),
        (["--survey", "--mainboard", "Q7M999"], "unknown mainboard 'Q7M999'"),
        (["--from"], "--from needs a FILE"),
        (["--backend"], "--backend needs a backend NAME"),
        (["--backend", "nosuch", "ITE_SCR"], "unknown backend 'nosuch'"),
        (["--list-backends", "--json"], "--list-backends takes no other option"),
        (["--progress", "--no-progress", "ITE_SCR"], "--progress and --no-progress cannot go"),
    ] + ([(["--force", "ITE_SCR"], "--force is an option of the Linux tool"),
          (["--backend", "linux", "ITE_SCR"], "unknown backend 'linux' (sim;")] if WINE else [
        (["--force", "--board", board("reference.json"), "ITE_SCR"], "--force is for the hardware"),
        (["--backend", "sim", "--force", "ITE_SCR"], "--force is for the hardware library, and "
                                                     "--backend sim asks the simulated PC"),
        (["--backend", "linux", "--board", board("reference.json"), "ITE_SCR"],
         "--board is for the simulated PC, and --backend linux asks this machine's hardware"),
    ])

    def test_usage_errors(self):
        for arguments, message in self.USAGE:
            with self.subTest(arguments=arguments):
                status, out, err = run(arguments)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)

    DEEP = '{"superio": ' + "[" * 20000 + "]" * 20000 + "}"
    BOARDS = [
        ("nested 20,000 levels deep", DEEP, "superio[0][0][0]"),
        ("a number too wide", board_file(superio=[chip("IT8705F", port=10**20)]),
         "superio[0].port: the number is too wide: at most 0xFFFF"),
        ("a number too wide in hexadecimal",
         board_file(superio=[chip("IT8705F", port="0x1FFFFFFFF")]),
         'superio[0].port: "0x1FFFFFFFF" is too wide: at most 0xFFFF'),
        ("the top level", "[]", "top level: expected an object"),
        ("a member given twice", '{"name": "a", "superio": [], "name": "b"}',
         "name: member given twice"),
        ("a register given twice",
         board_file(superio=[chip("IT8705F", registers={"0x21": 5, "33": 5})]),
         "superio[0].registers.33: register 0x21 given twice"),
        ("stray spaces in a location", board_file(pci=[pci_function("00:1f.2 ", 1, 2)]),
         'pci[0].at: "00:1f.2 "'),
        ("an empty exit", board_file(superio=[chip("IT8705F", exit=[])]),
         "superio[0].exit: empty"),
    ]

    def test_bad_board_files(self):
        for what, text, message in self.BOARDS:
            with self.subTest(what):
                path = self.write("board.json", text)
                status, out, err = run(["--board", path, "ITE_SCR"])
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(own_lines(err), err.splitlines(), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("board file '" + path + "': " + message, err)
                self.assertLess(len(err), 300)

    @unittest.skipUnless(WINE, "the native tool reads its board from --board alone")
    def test_bad_board_in_the_environment_is_one_board_error(self):
        path = self.write("board.json", board_file(superio=[chip("IT9999")]))
        status, out, err = run(["ITE_SCR"], env={"VIVUZORE_SIM_BOARD": path})
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err.splitlines(), [
            "quentar: board file '" + path + "': superio[0].chip: unknown chip 'IT9999' "
            "(named by VIVUZORE_SIM_BOARD)"])

    def test_unwritable_output_fails_the_run(self):
        with open("/dev/full", "wb") as full:
            status, _, err = run(SIMULATED + ["ITE_IT8705F"], stdout=full)
        self.assertEqual(status, 2)
        self.assertIn("quentar: cannot write the output", err)

    def test_module_that_cannot_be_loaded_says_why(self):
        """A copy of the tool in a folder of its own, first without the module it loads, then
        with a file there that is no library. The copy stands in a bin/ folder, as installed,
        so that the module's place beside it (../lib/...) is inside the test's folder too."""
        bindir = os.path.join(self.folder, "bin")
        os.makedirs(bindir)
        tool = os.path.join(bindir, os.path.basename(TOOL))
        shutil.copy(TOOL, tool)
        status, out, err = run(SIMULATED + ["ITE_SCR"], tool=tool)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("the file is not there" if WINE else "No such file or directory", err)
        module = err.split("cannot load ", 1)[1].split(": ", 1)[0]  # where the tool looked
        if WINE:
            shutil.copy(os.path.join(os.path.dirname(TOOL), "VIVUZORE.DLL"), bindir)
            module = os.path.join(bindir, "QUENTAR.dll")
        os.makedirs(os.path.dirname(module), exist_ok=True)
        self.write(module, b"not a library\n" * 20, "wb")
        status, out, err = run(SIMULATED + ["ITE_SCR"], tool=tool)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("not a DLL that a 32-bit Windows program can load (Windows error 193)"
                      if WINE else "invalid ELF header", err)

    @unittest.skipUnless(WINE, "only QUENTAR.dll warns with a message box")
    def test_no_message_box_waits_for_a_user(self):
        built = os.path.dirname(TOOL)
        cases = [
            ("no VIVUZORE.DLL", None, "VIVUZORE.DLL is not beside QUENTAR.dll"),
            ("an incomplete VIVUZORE.DLL",
             os.path.join(built, "sim-variants", "missing-VOHW_InPortw", "VIVUZORE.DLL"),
             "lacks the entry point VOHW_InPortw"),
            ("a complete VIVUZORE.DLL", os.path.join(built, "VIVUZORE.DLL"), None),
        ]
        for what, library, message in cases:
            with self.subTest(what):
                folder = os.path.join(self.folder, what.replace(" ", "-"))
                os.makedirs(folder)
                shutil.copy(TOOL, folder)
                shutil.copy(os.path.join(built, "QUENTAR.dll"), folder)
                if library:
                    shutil.copy(library, folder)
                status, out, err = run(["ITE_IT8705F"], tool=os.path.join(folder, "quentar.exe"),
                                       env={"WINEDEBUG": "+relay"})
                self.assertNotIn("MessageBox", err)
                if message:
                    self.assertEqual((status, out), (2, ""))
                    self.assertIn(message, "\n".join(own_lines(err)))
                else:
                    self.assertEqual((status, out), (0, "ITE_IT8705F  1\n"))


class Answers(Scratch):
    def test_quiet_tells_by_its_exit_status_alone(self):
        for queries, expected in [(["ITE_IT8705F", "ITE_SCR"], 0),
                                  (["ITE_IT8705F", "ITE_IT8707F"], 1), (["no key"], 1)]:
            with self.subTest(queries=queries):
                self.assertEqual(run(SIMULATED + ["--quiet"] + queries), (expected, "", ""))

    def test_a_query_without_a_key_is_warned_about(self):
        status, out, err = run(SIMULATED + ["ite_it8705f"])
        self.assertEqual((status, out), (0, "ite_it8705f  0\n"))
        self.assertIn("'ite_it8705f' holds no dispatch key, so it can only answer 0", err)
        self.assertIn("did you mean 'ITE_IT8705F'?", err)

    def test_queries_too_long_for_a_command_line_come_from_a_file_or_standard_input(self):
        long_query = "ITE_IT8705F " + "x" * 40000
        path = self.write("queries.txt", long_query + "\r\n\nITE_IT8707F\n")
        status, out, _ = run(SIMULATED + ["--from", path, "ITE_SCR", "--from", "-"],
                             stdin=b"ITE_IT87\n")
        self.assertEqual(status, 0)
        self.assertEqual([line.split()[-1] for line in out.splitlines()], ["1", "0", "1", "0"])
        self.assertTrue(out.startswith(long_query + "  1\n"))
        status, _, err = run(SIMULATED + ["--from", self.write("empty.txt", "\n")])
        self.assertEqual(status, 2)
        self.assertIn("holds no query", err)

    def test_board_paths_are_taken_from_where_the_user_stands(self):
        self.write("sub/board.json", board_text("it8707f.json"))
        status, out, _ = run(["--board", "sub/board.json", "ITE_IT8707F"], cwd=self.folder)
        self.assertEqual((status, out), (0, "ITE_IT8707F  1\n"))

    def test_utf8_paths_and_queries(self):
        path = self.write("日本/ボード.json", board_text("it8705f.json"))
        status, out, err = run(["--board", path, "ÄITE_IT8705F", "--trace"],
                               env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(status, 0, err)
        self.assertIn("ボード.json", out)
        self.assertIn("\nÄITE_IT8705F  1\n", out)

    def test_keys_are_marked_when_they_need_more(self):
        status, out, _ = run(SIMULATED + ["--keys"])
        self.assertEqual(status, 0)
        lines = {line.split()[0]: line for line in out.splitlines()}
        keys = [item["key"] for item in json.loads(run(["--list", "--json"])[1])["keys"]]
        self.assertEqual(list(lines), keys)
        for key, needs in [("ITE_IT87", "needs a model: "),
                           ("WINBOND_W83L518D", "needs a function: WINBOND_W83L518D_MS"),
                           ("WINBOND_W83791SD", "needs a board"),
                           ("PROMISE_", "needs a model: ")]:
            self.assertIn(needs, lines.pop(key))
        self.assertEqual([line for line in lines.values() if "needs" in line], [])

    def test_survey_and_list_show_what_is_there_in_words(self):
        status, out, _ = run(["--board", board("it8707f-w83l518d-71-alt.json"), "--survey"])
        self.assertEqual(status, 0)
        for found in ["ITE IT8707F at 0x2E", "ITE_IT8707F", "ITE_SCR",
                      "Winbond W83L518D card reader, SD enabled", "WINBOND_W83L518D_SD",
                      "Hardware monitor\n  not asked:"]:
            self.assertIn(found, out)
        status, out, _ = run(["--board", board("board-q7m210.json"), "--survey",
                              "--mainboard", "Q7M210"])
        self.assertIn("WINBOND_W83791SD_Q7M210", out)
        self.assertNotIn("not asked", out)
        status, out, _ = run(["--list"])
        self.assertEqual(status, 0)
        for query in ["ITE_IT8703F", "WINBOND_W83L518D_MS", "PROMISE_ATA100",
                      "WINBOND_W83791SD_R2L650-K", "W6GX_JMICRON_AHCI"]:
            self.assertIn("\n  " + query + " ", out)
        status, out, _ = run(["--list-backends"])
        self.assertEqual(status, 0)
        names = [line.split()[0] for line in out.splitlines()]
        self.assertEqual(names[0], "sim" if WINE else "linux")  # the default
        self.assertIn("sim", names)
        for name in names:
            self.assertIn("answers from backend " + name + ": ",
                          run(["--version", "--backend", name])[1])
        # The simulated PC without --board plays the reference board.
        self.assertEqual(run(["--backend", "sim", "ITE_IT8705F"])[:2], (0, "ITE_IT8705F  1\n"))

    def test_version_says_who_answers(self):
        status, out, _ = run(["--version"])
        self.assertEqual(status, 0)
        self.assertIn("quentar 1.", out)
        self.assertIn("answers from backend " + ("sim" if WINE else "linux") + ": ", out)
        self.assertIn("the simulated PC", out if WINE else run(SIMULATED + ["--version"])[1])
        if not WINE:  # without --board, the hardware library of the build, if it has one
            self.assertRegex(out, "this machine's hardware|this build has no hardware library")

    def test_json_holds_to_the_schema(self):
        runs = [
            SIMULATED + ["--json", "--trace", "ITE_IT8705F", "no key"],
            SIMULATED + ["--json", "--keys"],
            ["--json", "--survey", "--board", board("board-q7m210.json"), "--mainboard", "Q7M210"],
            SIMULATED + ["--json", "--survey"],
            ["--json", "--list"],
        ]
        for arguments in runs:
            with self.subTest(arguments=arguments):
                status, out, err = run(arguments)
                self.assertEqual(status, 0, err)
                document = json.loads(out)
                jsonschema.validate(document, SCHEMA)
        status, out, _ = run(SIMULATED + ["--json", "--from", "-"], stdin=b"ITE_SCR \xff\n")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out)["answers"][0]["query"], "ITE_SCR \ufffd")
        document = json.loads(run(runs[0])[1])
        self.assertEqual([a["answer"] for a in document["answers"]], [1, 0])
        self.assertEqual(document["answers"][1]["key"], None)
        self.assertEqual(document["answers"][0]["trace"][0],
                         {"text": "out  0x002e 0x87", "op": "out", "port": 0x2E, "value": 0x87})
        self.assertEqual(document["backend"]["kind"], "simulated")


class Evidence(Scratch):
    """What each answer stands on: the function at a storage key's place, and the identification
    bytes of a Super I/O conversation; the answers themselves stay the module's."""

    # The function at each probed place, the keys that answer 1 there, and what the survey says
    # under them: a storage controller of each mode, a function that is none, and no function.
    PLACES = [
        ("00:1f.2", pci_function("00:1f.2", "0x8086", "0x2652", class_code="0x010400"),
         ["ICH6R_"], ["at 00:1f.2: 8086:2652 (Test Vendor RAID Controller), class 0x010400 "
                      "(mass storage controller, RAID controller)"]),
        ("00:0a.0", pci_function("00:0a.0", "0x1095", "0x3114", class_code="0x018000"),
         ["SIL3114_S"], ["at 00:0a.0: 1095:3114, class 0x018000 (mass storage controller, other)"]),
        ("00:1f.1", pci_function("00:1f.1", "0x10B9", "0x5288", class_code="0x010601"),
         ["ULI_AHCI", "ULI_RAID"],
         ["class 0x010601 (mass storage controller, Serial ATA controller, AHCI 1.0)",
          "ULI_AHCI and ULI_RAID answer 1 alike: the probes test bits of the sub-class, and "
          "sub-class 0x06 (Serial ATA controller) carries the Serial ATA bits 0x06 and the "
          "RAID bit 0x04"]),
        ("00:0f.0", pci_function("00:0f.0", "0x1106", "0x0571", class_code="0x010500"),
         ["VIA_R"], ["VIA_R answers 1 because sub-class 0x05 (ATA controller) carries the RAID "
                     "bit 0x04: the probe tests that bit, not the sub-class"]),
        ("00:05.0", pci_function("00:05.0", "0x1AF4", "0x1005", class_code="0x00FF00"),
         ["SIS_R", "SIS_S"],
         ["at 00:05.0: 1af4:1005 (Test Virtio Maker Virtio RNG), class 0x00FF00 (unclassified "
          "device, sub-class 0xFF)",
          ("a Virtio RNG" if HAS_LIBPCI else "a function of base class 0x00 (unclassified "
           "device)") + ", not a storage controller: the probe judges class bits only",
          "SIS_R and SIS_S answer 1 alike: the probes test bits of the sub-class, and sub-class "
          "0xFF carries the RAID bit 0x04 and the IDE bit 0x01"]),
        ("03:00.0", pci_function("03:00.0", "0x197B", "0x2363", class_code="0x01018A"),
         ["M2J-TZ_JMICRON_IDE", "W6GX_JMICRON_IDE"],
         ["at 03:00.0: 197b:2363, class 0x01018A (mass storage controller, IDE controller, "
          "primary channel compatibility, secondary compatibility, switchable, bus master)"]),
        ("06:05.0", None, [],
         ["nothing answers at 06:05.0 (reads all ones), so its keys answer 0"]),
    ]
    PCI_IDS = ("8086  Test Vendor\n\t2652  RAID Controller\n"
               "1af4  Test Virtio Maker\n\t1005  Virtio RNG\n")

    def storage_board(self):
        functions = [function for _, function, _, _ in self.PLACES if function]
        return self.write("storage.json", board_file(pci=functions))

    def names(self):
        return {"QUENTAR_PCI_IDS": self.write("pci.ids", self.PCI_IDS)}

    @staticmethod
    def unfolded(text):
        """The survey's text with each wrapped line joined to the one it continues."""
        return re.sub(r"\n {6}", " ", text)

    def test_the_survey_shows_what_answers_at_each_storage_place(self):
        status, out, err = run(["--board", self.storage_board(), "--survey"], env=self.names())
        self.assertEqual(status, 0, err)
        storage = out.split("Storage controllers and their modes\n")[1].split("\n\n")[0]
        storage = self.unfolded(storage)
        found = re.findall(r"^  [^ (].*  ([A-Z0-9_-]+)$", storage, re.M)
        self.assertEqual(sorted(found),
                         sorted(key for _, _, keys, _ in self.PLACES for key in keys))
        for at, _, _, lines in self.PLACES:
            for line in lines:
                if not HAS_LIBPCI:
                    line = re.sub(r" \((Test [^)]*)\)", "", line)
                with self.subTest(at=at, line=line):
                    self.assertIn(line, storage)
        self.assertEqual("(no vendor or device names" in storage, not HAS_LIBPCI)

    def test_json_carries_the_evidence_and_each_trace_stays_its_questions_own(self):
        status, out, err = run(["--board", self.storage_board(), "--json", "--trace", "--keys"],
                               env=self.names())
        self.assertEqual(status, 0, err)
        document = json.loads(out)
        jsonschema.validate(document, SCHEMA)
        places = {at: function for at, function, _, _ in self.PLACES}
        for answer in document["answers"]:
            pci = answer.get("evidence", {}).get("pci")
            if not pci:
                continue
            with self.subTest(answer["query"]):
                # The question read its own place, once; the tool's own read is apart.
                self.assertEqual([a["text"].rsplit(" ", 1)[0] for a in answer["trace"]],
                                 ["pci  %s r2" % pci["at"]])
                function = places.get(pci["at"])
                self.assertEqual(pci["present"], function is not None)
                if not function:
                    continue
                self.assertEqual(pci["class_code"], int(function["class"], 16))
                self.assertEqual(pci["storage_controller"], function["class"].startswith("0x01"))
                self.assertEqual((pci["ids"]["vendor"], pci["ids"]["device"]),
                                 (int(function["vendor"], 16), int(function["device"], 16)))
                beyond_bus_2 = pci["bus"] > 2
                self.assertEqual(pci["ids"]["read_by"], "tool" if beyond_bus_2 else "load")
        tool_reads = [a["evidence"]["tool_trace"] for a in document["answers"]
                      if "tool_trace" in a.get("evidence", {})]
        self.assertEqual([[read["text"] for read in reads] for reads in tool_reads],
                         [["pci  03:00.0 r0 0x2363197b"]])  # once a run, never a port
        rng = next(a for a in document["answers"] if a["query"] == "SIS_R")["evidence"]["pci"]
        self.assertEqual(rng["ids"]["device_name"], "Virtio RNG" if HAS_LIBPCI else None)

    # Shipped boards, an answer and what the survey says beside it or under the group.
    SUPER_IO = [
        ("reference.json", "ITE_IT8705F  ID 0x8705, version 0x02 at 0x2E",
         "nothing answered the key 0x87 0x87 at 0x2E (reads 0xFF)"),
        ("ite-unknown.json", None,
         "an ITE-keyed chip answered ID 0x8712, version 0x01 at 0x2E: not a model QUENTAR knows"),
        ("w83627gf.json", "WINBOND_W83627GF      ID 0x59 at 0x2E",
         "an ITE-keyed chip answered ID 0x59 at 0x2E: not an ITE chip (ID 0x87)"),
        ("it8707f-w83l518d-71-alt.json", "WINBOND_W83L518D_SD  ID 0x7111 at 0x4E",
         "nothing answered the key 0x83 0x83 at 0x2E (reads 0xFF)"),
        ("empty.json", None, "nothing answered the key 0x83 0x83 at 0x2E or 0x4E (reads 0xFF)"),
    ]

    def test_super_io_answers_show_the_identification_bytes_they_read(self):
        for name, beside, seen in self.SUPER_IO:
            with self.subTest(name):
                status, out, _ = run(["--board", board(name), "--survey"])
                self.assertEqual(status, 0)
                out = Evidence.unfolded(out)
                if beside:
                    self.assertRegex(out, r"\n  [^\n]+  " + re.escape(beside) + "\n")
                self.assertIn("\n    " + seen + "\n", out)
        document = json.loads(run(SIMULATED + ["--json", "ITE_IT8705F"])[1])
        self.assertEqual(document["answers"][0]["evidence"]["superio"], [{
            "port": 0x2E, "key": [0x87, 0x01, 0x55, 0x55],
            "ids": [{"register": 0x20, "value": 0x87}, {"register": 0x22, "value": 0x02},
                    {"register": 0x21, "value": 0x05}],
            "text": "an ITE-keyed chip answered ID 0x8705, version 0x02 at 0x2E: the ITE IT8705F"}])

    @unittest.skipUnless(REFUSING_TOOL, "the machine is named when the hardware answers")
    def test_the_survey_names_the_machine_from_dmi(self):
        dmi = {"board_vendor": "Board Maker Ltd.", "board_name": "QX-9", "board_version": "1.02",
               "sys_vendor": "System Maker", "product_name": "Tower 7"}
        sysfs = os.path.join(self.folder, "sys")
        for attribute, value in dmi.items():
            self.write(os.path.join(sysfs, "class", "dmi", "id", attribute), value + "\n")
        env = {"VIVUZORE_SYSFS": sysfs}
        _, out, _ = run(["--survey"], tool=REFUSING_TOOL, env=env)
        self.assertEqual(out.splitlines()[1],
                         "  board Board Maker Ltd. QX-9 1.02, system System Maker Tower 7")
        _, out, _ = run(["--survey", "--json"], tool=REFUSING_TOOL, env=env)
        document = json.loads(out)
        jsonschema.validate(document, SCHEMA)
        self.assertEqual(document["backend"]["machine"],
                         dict(dmi, folder=os.path.join(sysfs, "class", "dmi", "id")))
        _, out, _ = run(["--survey"], tool=REFUSING_TOOL, env={"VIVUZORE_SYSFS": self.folder})
        self.assertIn("\n  the machine is not named: nothing readable in", out)
        # The simulated PC plays a board file: no machine is named.
        _, out, _ = run(SIMULATED + ["--survey", "--json"], env=env)
        self.assertNotIn("machine", json.loads(out)["backend"])


class Progress(Scratch):
    """A question that takes long is told on standard error while it runs, and a survey shows
    each group as soon as its questions are answered, so that it has shown what it found when
    it is stopped. The question here never ends: its SMBus host is stuck busy."""

    def lines_of(self, process):
        """A queue of (time, stream, line) of both of the process's outputs."""
        lines = queue.Queue()

        def read(stream, name):
            with stream:
                for line in iter(stream.readline, b""):
                    lines.put((time.monotonic(), name, line.decode("utf-8", "replace")))

        for stream, name in [(process.stdout, "out"), (process.stderr, "err")]:
            threading.Thread(target=read, args=(stream, name), daemon=True).start()
        return lines

    def watch(self, arguments, started_by, within=2.0):
        """Runs the tool until `within` seconds after a line of standard output that starts
        with `started_by` (the slow question starts right after it); gives the seconds from
        that line to each progress line, and the standard output so far."""
        stuck = json.loads(board_text("board-t9d740.json"))
        stuck["smbus"][0]["busy_stuck"] = True
        env = dict(os.environ, TMPDIR=self.folder, QUENTAR_LOCK_DIR=self.folder)
        command = (["wine"] if WINE else []) + [TOOL, "--board",
                                                 self.write("stuck.json", json.dumps(stuck))]
        process = subprocess.Popen(command + arguments, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        try:
            lines = self.lines_of(process)
            out, progress, started = "", [], None
            deadline = time.monotonic() + 60
            while time.monotonic() < (started + within if started else deadline):
                try:
                    when, stream, line = lines.get(timeout=0.1)
                except queue.Empty:
                    continue
                if stream == "out":
                    out += line
                    if started is None and line.startswith(started_by):
                        started = when
                elif line.startswith("quentar: WINBOND_W83791SD_T9D740: "):
                    progress.append((round(when - started, 1), line))
            self.assertIsNotNone(started, out)
            return progress, out
        finally:
            process.kill()
            process.wait(timeout=30)

    def test_a_slow_question_is_told_within_two_seconds(self):
        rows = [
            (["--progress", "ITE_IT8705F", "WINBOND_W83791SD_T9D740"], "ITE_IT8705F", True),
            (["ITE_IT8705F", "WINBOND_W83791SD_T9D740"], "ITE_IT8705F", False),  # not a terminal
        ]
        if not WINE:  # the PE32 tool's trace file would stay in Wine's temporary folder
            rows.append((["--progress", "--survey", "--mainboard", "T9D740"],
                         "Storage controllers and their modes", True))
        for arguments, started_by, told in rows:
            with self.subTest(arguments=arguments):
                progress, out = self.watch(arguments, started_by)
                if not told:
                    self.assertEqual(progress, [])
                    continue
                self.assertTrue(progress, out)
                seconds, line = progress[0]
                self.assertLess(seconds, 2.0)
                self.assertRegex(line, r"^quentar: WINBOND_W83791SD_T9D740: "
                                       r"(still asking|.*busy.*|.*lock.*), 1 s so far\n$")
                if "--survey" in arguments:  # every group asked before the monitor is shown
                    for title in ["Card readers", "Super I/O chips", "Storage controllers"]:
                        self.assertIn(title, out)
                    self.assertNotIn("Hardware monitor", out)


@unittest.skipUnless(REFUSING_TOOL, "needs the native tool built against a refusing library")
class Hardware(Scratch):
    """The native tool asking 'hardware' that refuses the Super I/O ports."""

    def test_refused_accesses_make_answers_undetermined(self):
        status, out, err = run(["ITE_IT8705F", "ICH6R_"], tool=REFUSING_TOOL)
        self.assertEqual(status, 3)
        self.assertEqual(out, "ITE_IT8705F  undetermined: port 0x2E: /dev/port: permission denied\n"
                              "ICH6R_       1\n")
        self.assertIn("quentar: asking this machine's hardware", err)
        self.assertEqual(run(["--quiet", "ITE_IT8705F", "ICH6R_"], tool=REFUSING_TOOL),
                         (3, "", ""))
        self.assertEqual(run(["--quiet", "ICH6R_"], tool=REFUSING_TOOL), (0, "", ""))

    def test_the_survey_names_each_refusal_once_above_what_it_kept_from_being_told(self):
        status, out, _ = run(["--survey"], tool=REFUSING_TOOL)
        self.assertEqual(status, 3)
        super_io = out.split("Super I/O chips and their functions\n", 1)[1].split("\n\n", 1)[0]
        lines = super_io.splitlines()
        self.assertEqual(lines[0], "  undetermined (port 0x2E: /dev/port: permission denied):")
        questions = json.loads(run(["--list", "--json"])[1])["questions"]
        ite = [q["query"] for q in questions if q["key"].startswith("ITE_")]
        self.assertEqual([line.split()[-1] for line in lines[1:]], ite)
        self.assertIn("ICH6R_", out.split("Storage controllers", 1)[1])
        self.assertTrue(out.endswith("answered 1, %d undetermined.\n" % len(ite)), out)

    def test_json_says_undetermined_and_the_trace_says_refused(self):
        status, out, _ = run(["--json", "--trace", "ITE_IT8705F", "ICH6R_"], tool=REFUSING_TOOL)
        self.assertEqual(status, 3)
        document = json.loads(out)
        jsonschema.validate(document, SCHEMA)
        refused, found = document["answers"]
        self.assertEqual((refused["answer"], refused["undetermined"]["refused"]), (None, 1))
        self.assertEqual(refused["trace"][0]["refused"], "port 0x2E: /dev/port: permission denied")
        self.assertEqual(found["answer"], 1)
        self.assertEqual(document["backend"]["kind"], "hardware")

    def test_force_reaches_the_library_and_version_names_the_hardware(self):
        self.assertEqual(run(["FORCED"], tool=REFUSING_TOOL)[:2], (0, "FORCED  0\n"))
        self.assertEqual(run(["--force", "FORCED"], tool=REFUSING_TOOL)[:2], (0, "FORCED  1\n"))
        self.assertIn("this machine's hardware", run(["--version"], tool=REFUSING_TOOL)[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
