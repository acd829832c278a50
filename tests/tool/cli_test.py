#!/usr/bin/env python3
"""The quentar tool run as its users run it: every bad input gets a clear answer, the exit
statuses say what scripts expect, and --json output holds to docs/quentar-output.schema.json.

Runs the native tool, or with QUENTAR_WINE=1 the PE32 tool under Wine. Environment:
QUENTAR_SOURCE_DIR, QUENTAR_TOOL (the tool), and for the native tool QUENTAR_REFUSING_TOOL,
a build of it whose hardware library is tests/tool/refusing_module.cpp."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

sys.dont_write_bytecode = True  # the module beside this one leaves no cache in the source tree
from board_builder import board_file, chip, pci_function  # noqa: E402

SOURCE = os.environ["QUENTAR_SOURCE_DIR"]
TOOL = os.environ["QUENTAR_TOOL"]
WINE = os.environ.get("QUENTAR_WINE") == "1"
REFUSING_TOOL = os.environ.get("QUENTAR_REFUSING_TOOL")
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
    ] + ([(["--force", "ITE_SCR"], "--force is an option of the Linux tool"),
          (["--timeout", "5", "ITE_SCR"], "--timeout is an option of the Linux tool"),
          (["--backend", "linux", "ITE_SCR"], "unknown backend 'linux' (sim;")] if WINE else [
        (["--force", "--board", board("reference.json"), "ITE_SCR"], "--force is for the hardware"),
        (["--backend", "sim", "--force", "ITE_SCR"], "--force is for the hardware library, and "
                                                     "--backend sim asks the simulated PC"),
        (["--backend", "linux", "--board", board("reference.json"), "ITE_SCR"],
         "--board is for the simulated PC, and --backend linux asks this machine's hardware"),
    ] + [(["--timeout", value, "ITE_SCR"], "--timeout needs a number of SECONDS above 0 and "
                                           "at most 86400 (a day), such as 30 or 2.5, not '%s'"
          % value) for value in ["0", "0.0", "-", "1e3", ".5", "5.", "86400.5", "thirty"]] + [
        (["--timeout", "-1", "ITE_SCR"], "--timeout needs a number of SECONDS, not the option -1"),
        (["--timeout", "5", "--list"], "--list asks nothing"),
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

    def test_a_nul_byte_in_a_line_of_queries_is_refused_naming_the_line(self):
        text = b"ITE_SCR\nITE_IT87\x0005F\n"
        path = self.write("queries.txt", text, "wb")
        for source, stdin in [(path, b""), ("-", text)]:
            with self.subTest(source=source):
                status, out, err = run(SIMULATED + ["--from", source], stdin=stdin)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("line 2 holds a NUL byte, which no query can carry", err)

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

    def test_a_survey_ends_by_putting_back_a_chip_it_woke(self):
        """On a W83627GF board the ITE questions leave the chip in configuration mode: one more
        question, not shown as an answer, ends with its exit."""
        for name, closing in [("w83627gf.json", ["WINBOND_W83627GF"]), ("it8707f.json", [])]:
            with self.subTest(board=name):
                status, out, _ = run(["--board", board(name), "--survey", "--json", "--trace"])
                self.assertEqual(status, 0)
                document = json.loads(out)
                jsonschema.validate(document, SCHEMA)
                self.assertEqual([c["query"] for c in document.get("closing", [])], closing)
                if closing:
                    self.assertEqual(document["closing"][0]["trace"][-1]["text"], "out  0x002e 0xaa")
                asked = [a["query"] for a in document["answers"]]
                self.assertEqual(len(asked), len(set(asked)), "a closing question shown as an answer")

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

    def test_force_and_timeout_reach_the_library_and_version_names_the_hardware(self):
        self.assertEqual(run(["FORCED"], tool=REFUSING_TOOL)[:2], (0, "FORCED  0\n"))
        self.assertEqual(run(["--force", "FORCED"], tool=REFUSING_TOOL)[:2], (0, "FORCED  1\n"))
        unset = {"VIVUZORE_QUERY_TIMEOUT": ""}
        self.assertEqual(run(["TIMEOUT"], tool=REFUSING_TOOL, env=unset)[:2], (0, "TIMEOUT  0\n"))
        status, out, _ = run(["--trace", "--timeout", "2.5", "TIMEOUT"], tool=REFUSING_TOOL)
        self.assertEqual((status, out.splitlines()[-2:]), (0, ["TIMEOUT  1", "    limit 2.5"]))
        self.assertIn("this machine's hardware", run(["--version"], tool=REFUSING_TOOL)[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
