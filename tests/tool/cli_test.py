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
import shlex
import shutil
import signal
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


def run(arguments, tool=TOOL, cwd=None, env=None, stdin=b"", stdout=subprocess.PIPE,
        preexec_fn=None):
    """Runs the tool; gives its exit status, standard output and standard error as text."""
    environment = dict(os.environ, **(env or {}))
    command = (["wine"] if WINE and tool.endswith(".exe") else []) + [tool] + arguments
    done = subprocess.run(command, cwd=cwd, env=environment, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120, preexec_fn=preexec_fn)
    text = (done.stdout or b"").decode("utf-8", "replace")
    return done.returncode, text, done.stderr.decode("utf-8", "replace")


def on_terminal(arguments, columns):
    """The tool's standard output when it is a terminal of `columns` columns, as text."""
    import fcntl
    import pty
    import struct
    import termios
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([TOOL] + arguments, stdin=subprocess.DEVNULL, stdout=terminal,
                               stderr=subprocess.DEVNULL)
    os.close(terminal)
    output = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's last holder has closed it
            break
        if not chunk:
            break
        output += chunk
    os.close(controller)
    process.wait(timeout=120)
    return output.decode("utf-8").replace("\r\n", "\n")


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
        (["-b"], "-b needs a board FILE"),
        (["-qx", "ITE_SCR"], "unknown option -x in -qx"),
        (["--surevy"], "unknown option --surevy: did you mean '--survey'?"),
        (["-s", "-m", "q7m480"], "unknown mainboard 'q7m480' (Q7M, Q7M210, Q7M480, "),
        (["--survey", "--mainboard", "q7m480"], "did you mean 'Q7M480'?"),
        (["--backend", "Sim", "ITE_SCR"], "did you mean 'sim'?"),
        (["--save-board", "saved.json", "--list"], "--save-board goes with queries, --keys and "
                                                   "--survey"),
        (["--save-board", "-", "ITE_SCR"], "--save-board needs a FILE: standard output holds"),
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
        # Where the text stops being JSON, in the file's own lines and characters.
        ("a syntax error", '{\n  "name": "日本",\n  "superio": [{"port": 0x2E}]\n}',
         "line 3, column 25: not valid JSON: syntax error while parsing object - invalid "
         "literal; last read: '0x'; expected '}'"),
        ("no end", '{"name": "x"\n', "line 2, column 1: not valid JSON: syntax error while "
                                      "parsing object - unexpected end of input"),
        ("a byte that is not UTF-8", b'{"name": "\xff"}',
         "line 1, column 11: not valid JSON: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte; last read: '\"\ufffd'"),
        ("a long token", '{"name": "' + "x" * 5000 + '\n"}',
         "line 1, column 5011: not valid JSON: syntax error while parsing value - invalid "
         "string: control character U+000A (LF) must be escaped to \\u000A or \\n; last read: "
         "'\"" + "x" * 23 + "...'"),
    ]

    def test_bad_board_files(self):
        for what, text, message in self.BOARDS:
            with self.subTest(what):
                path = self.write("board.json", text, "wb" if isinstance(text, bytes) else "w")
                status, out, err = run(["--board", path, "ITE_SCR"])
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(own_lines(err), err.splitlines(), err)
                self.assertNotIn("json.exception", err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("board file '" + path + "': " + message, err)
                self.assertLess(len(err) - len(path), 240)  # wherever the tree lies

    @unittest.skipUnless(WINE, "the native tool reads its board from --board alone")
    def test_bad_board_in_the_environment_is_one_board_error(self):
        path = self.write("board.json", board_file(superio=[chip("IT9999")]))
        status, out, err = run(["ITE_SCR"], env={"VIVUZORE_SIM_BOARD": path})
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err.splitlines(), [
            "quentar: board file '" + path + "': superio[0].chip: unknown chip 'IT9999' "
            "(named by VIVUZORE_SIM_BOARD)"])

    def test_a_board_that_is_not_found_says_where_the_shipped_ones_are(self):
        for name, where in [("it8707", "; nor is it the name of a board shipped in "),
                            ("x/it8707.json", "; the shipped boards are in ")]:
            with self.subTest(name=name):
                status, out, err = run(["--board", name, "ITE_SCR"], cwd=self.folder)
                self.assertEqual((status, out), (2, ""))
                self.assertIn("quentar: board file '" + name + "': cannot be opened", err)
                self.assertIn(where, err)
                self.assertIn(": did you mean 'it8707f'?", err)
                folder = err.split(where, 1)[1].split(":", 1 + WINE)[WINE].split(",")[0]
                if WINE:  # the Unix folder of drive Z:
                    folder = folder.replace("\\", "/")
                self.assertTrue(os.path.isfile(os.path.join(folder, "it8707f.json")), folder)

    # --from reads a line at a time, and no line past the bound of a Windows command line.
    TOO_LONG = (" is longer than 32767 characters, the most that a query may hold (the bound "
                "of a Windows command line)")
    FROM = [
        (b"x" * 32768, "line 1" + TOO_LONG),
        (b"ITE_SCR\r\n" + "é".encode() * 32768 + b"\n", "line 2" + TOO_LONG),
        (b"ITE_SCR\nA\0B\n", "line 2 holds a NUL byte, which no query can carry"),
        (b"\x80" * 140000, "line 1" + TOO_LONG),  # bytes that continue no character
        (b"\r" * 32769 + b"\n", "line 1" + TOO_LONG),  # one \r may end the line
    ]

    def test_bad_query_files(self):
        for text, message in self.FROM:
            with self.subTest(text=text[:20]):
                path = self.write("queries.txt", text, "wb")
                for source, stdin, name in [(path, b"", "'" + path + "'"),
                                            ("-", text, "standard input")]:
                    status, out, err = run(SIMULATED + ["--from", source], stdin=stdin)
                    self.assertEqual((status, out), (2, ""))
                    self.assertEqual(own_lines(err),
                                     ["quentar: the queries in " + name + ": " + message])

    def test_a_line_too_long_is_refused_without_being_read_whole(self):
        """A 64 MB line: the tool keeps no more of it than a line may hold, so its peak memory
        stays far below the line's size (reading the file whole took three times its size;
        an endless line, /dev/zero, ended in std::bad_alloc)."""
        path = os.path.join(self.folder, "one-line.txt")
        with open(path, "wb") as f:
            for _ in range(64):
                f.write(b"x" * (1 << 20))
        command = (["wine"] if WINE else []) + [TOOL] + SIMULATED + ["--from", path]
        with open(os.path.join(self.folder, "err"), "w+b") as err:
            process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
            watchdog = threading.Timer(120, process.kill)
            watchdog.start()
            _, status, usage = os.wait4(process.pid, 0)  # the peak of this process alone
            watchdog.cancel()
            process.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            message = err.read()
        self.assertEqual(process.returncode, 2, message)
        self.assertIn(b"line 1 is longer than 32767 characters", message)
        self.assertLess(usage.ru_maxrss, 48 << 10)  # kilobytes

    def test_unwritable_output_fails_the_run(self):
        with open("/dev/full", "wb") as full:
            status, _, err = run(SIMULATED + ["ITE_IT8705F"], stdout=full)
        self.assertEqual(status, 2)
        self.assertIn("quentar: cannot write the output", err)

    def test_a_reader_that_has_gone_ends_the_run_quietly(self):
        """Output into a pipe whose reader has gone (`quentar --survey | head -1`): natively
        SIGPIPE stops the tool as it stops other tools; where SIGPIPE is ignored, and in the
        PE32 tool, which has none, the tool stops itself with the status a shell sees of
        that. Either way nothing is said, and the native tool's trace file goes (the PE32
        tool's is in Wine's own temporary folder)."""
        trace_folder = os.path.join(self.folder, "tmp")
        os.makedirs(trace_folder)
        runs = [["--list"], SIMULATED + ["--trace", "--keys"], SIMULATED + ["--survey"]]
        for arguments in runs:
            for ignored in [False, True]:
                with self.subTest(arguments=arguments, sigpipe_ignored=ignored):
                    reader, writer = os.pipe()
                    os.close(reader)
                    ignore = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)  # noqa: E731
                    try:
                        status, _, err = run(arguments, stdout=writer,
                                             env={} if WINE else {"TMPDIR": trace_folder},
                                             preexec_fn=ignore if ignored else None)
                    finally:
                        os.close(writer)
                    self.assertEqual(own_lines(err), [])
                    self.assertEqual(status, -signal.SIGPIPE if not (WINE or ignored) else 141)
                    self.assertEqual(os.listdir(trace_folder), [])

    def test_module_that_cannot_be_loaded_says_why(self):
        """A copy of the tool in a folder of its own, first without the module it loads, then
        with a file there that is no library. The copy stands in a bin/ folder, as installed,
        so that the module's place beside it (../lib/...) is inside the test's folder too."""
        bindir = os.path.join(self.folder, "bin")
        os.makedirs(bindir)
        tool = os.path.join(bindir, os.path.basename(TOOL))
        shutil.copy(TOOL, tool)
        version = "quentar " + json.loads(run(["--list", "--json"])[1])["tool"]["version"]
        status, out, err = run(SIMULATED + ["ITE_SCR"], tool=tool)
        self.assertEqual((status, out), (2, ""))
        self.assertIn("the file is not there" if WINE else "No such file or directory", err)
        # --version says it too, under the version line, and fails.
        self.assertEqual(run(SIMULATED + ["-V"], tool=tool), (2, version + "\n", err))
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
        self.assertEqual(run(SIMULATED + ["--version"], tool=tool), (2, version + "\n", err))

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

    def test_queries_that_may_not_ask_what_was_meant_are_warned_about(self):
        questions = json.loads(run(["--list", "--json"])[1])["questions"]
        models = [q["query"] for q in questions if q["key"] == "ITE_IT87"]
        cases = [
            ("ite_it8705f", "'ite_it8705f' holds no dispatch key, so it can only answer 0; "
                            "queries are case-sensitive: did you mean 'ITE_IT8705F'?"),
            ("ITE IT8705F", "holds no dispatch key, so it can only answer 0; "
                            "did you mean 'ITE_IT8705F'?"),
            ("no key", "'no key' holds no dispatch key, so it can only answer 0 (quentar --list"),
            ("ITE_IT8706F", "'ITE_IT8706F' is none of the questions of its key ITE_IT87, which "
                            "needs a model: " + ", ".join(models[:-1]) + " or " + models[-1]),
            ("WINBOND_W83627GF_SRC", "it asks what WINBOND_W83627GF asks; "
                                     "did you mean 'WINBOND_W83627GF_SCR'?"),
            # Questions, and queries that hold one or ask what their key alone asks.
            ("ITE_IT8705F", None), ("ITE_IT8705F ITE_IT8707F", None), ("ICH6R_ ", None),
            ("WINBOND_W83791SD_Q7M 2", None),
        ]
        for query, warning in cases:
            with self.subTest(query=query):
                status, out, err = run(SIMULATED + [query])
                self.assertEqual(status, 0)
                self.assertRegex(out, "^" + query + "  [01]\n$")
                if warning:
                    self.assertEqual(len(own_lines(err)), 1, err)
                    self.assertIn("quentar: warning: ", err)
                    self.assertIn(warning, err)
                else:
                    self.assertEqual(own_lines(err), [])
                self.assertEqual(run(SIMULATED + ["--quiet", query])[1:], ("", ""))

    HELP_WINS = [["--survey", "--help"], ["--help", "--bogus"], ["--bogus", "-h"],
                 ["--board", "--help"], ["-qh"], ["--keys", "--survey", "-h", "ITE_SCR"]]

    def test_help_wins_over_everything_else_on_the_line(self):
        status, help_text, err = run(["--help"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("  -b, --board FILE ", help_text)
        for arguments in self.HELP_WINS:
            with self.subTest(arguments=arguments):
                self.assertEqual(run(arguments), (0, help_text, ""))
        status, out, _ = run(SIMULATED + ["--", "--help"])  # after --, a query
        self.assertEqual((status, out), (0, "--help  0\n"))

    # The short form of each common option, alone and with others in one argument.
    SHORT_FORMS = [
        (["-s"], ["--survey"]),
        (["-q", "ITE_IT8707F"], ["--quiet", "ITE_IT8707F"]),
        (["-j", "-t", "ITE_SCR"], ["--json", "--trace", "ITE_SCR"]),
        (["-tj", "ITE_SCR"], ["--trace", "--json", "ITE_SCR"]),
        (["-V"], ["--version"]),
    ]

    def test_short_forms_do_what_their_long_forms_do(self):
        cases = [(SIMULATED + short, SIMULATED + long) for short, long in self.SHORT_FORMS] + [
            (["-b", board("board-q7m210.json"), "-s", "-m", "Q7M210"],
             ["--board", board("board-q7m210.json"), "--survey", "--mainboard", "Q7M210"]),
            (["-b" + board("it8705f.json"), "ITE_IT8705F"],
             ["--board=" + board("it8705f.json"), "ITE_IT8705F"]),
        ]
        for short, long in cases:
            with self.subTest(short=short):
                expected = run(long)
                self.assertEqual(expected[0], 1 if "-q" in short else 0, expected)
                self.assertEqual(run(short), expected)

    def test_queries_too_long_for_a_command_line_come_from_a_file_or_standard_input(self):
        long_query = "ITE_IT8705F " + "é" * (32767 - 12)  # the longest line a file may hold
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
        # A file where the user stands comes first; else a shipped board by its name.
        self.write("it8707f.json", board_text("it8705f.json"))
        for name, answer in [("it8707f.json", "0"), ("it8707f", "1"), ("reference", "0")]:
            with self.subTest(name=name):
                status, out, _ = run(["-b", name, "ITE_IT8707F"], cwd=self.folder)
                self.assertEqual((status, out), (0, "ITE_IT8707F  " + answer + "\n"))

    def test_paths_shown_are_canonical(self):
        self.write("board.json", board_text("it8705f.json"))
        os.makedirs(os.path.join(self.folder, "sub"))
        status, out, _ = run(["--json", "-b", "sub/../board.json", "ITE_SCR"], cwd=self.folder)
        self.assertEqual(status, 0)
        backend = json.loads(out)["backend"]
        paths = [backend["module"], backend["library"], backend["board"]["file"]]
        for path in paths:
            if WINE:
                self.assertRegex(path, r"^[A-Z]:\\")
                self.assertNotRegex(path, r"\\\.\.?\\")
            else:
                self.assertEqual(path, os.path.realpath(path))
        self.assertTrue(paths[2].endswith("board.json"))
        self.assertNotIn("..", run(["--version"])[1])

    def test_utf8_paths_and_queries(self):
        path = self.write("日本/ボード.json", board_text("it8705f.json"))
        status, out, err = run(["--board", path, "ÄITE_IT8705F", "--trace"],
                               env={"LC_ALL": "C.UTF-8"})
        self.assertEqual(status, 0, err)
        self.assertIn("ボード.json", out)
        self.assertIn("\nÄITE_IT8705F  1\n", out)

    def test_columns_are_aligned_by_display_width_and_text_is_shown_as_utf8(self):
        # Each query 9 columns wide: a byte that is not UTF-8 (shown as U+FFFD), a wide and
        # a full-width character (two columns), a combining accent (none).
        queries = [b"ITE_SCR \xff", "日ITE_SCR".encode(), "ＡITE_SCR".encode(),
                   "Ae\u0301ITE_SCR".encode(), b"ITE_SCR"]
        status, out, err = run(SIMULATED + ["--from", "-"], stdin=b"\n".join(queries) + b"\n")
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "ITE_SCR \ufffd  1\n日ITE_SCR  1\nＡITE_SCR  1\n"
                              "Ae\u0301ITE_SCR  1\nITE_SCR    1\n")
        status, out, err = run(SIMULATED + ["--from", "-"], stdin=b"ITE \xff\n")
        self.assertEqual((status, out), (0, "ITE \ufffd  0\n"))
        self.assertIn("quentar: warning: 'ITE \ufffd' holds no dispatch key", err)

    @unittest.skipIf(WINE, "Wine's console draws on a terminal with cursor moves, not as text")
    def test_long_lines_fold_to_the_width_of_a_terminal(self):
        """On a terminal 50 columns wide, text folds between words (a word too long for a line
        is broken), and each line fits; piped, lines stay whole; JSON is never folded."""
        survey = ["-b", board("it8707f-w83l518d-71-alt.json"), "--survey"]
        for arguments in [survey, ["--help"], ["--list"]]:
            with self.subTest(arguments=arguments):
                piped = run(arguments)[1]
                folded = on_terminal(arguments, columns=50)
                self.assertNotEqual(folded, piped)
                self.assertEqual("".join(folded.split()), "".join(piped.split()))
                self.assertEqual([line for line in folded.splitlines() if len(line) > 50], [])
        document = on_terminal(survey + ["--json"], columns=50)
        self.assertEqual(json.loads(document), json.loads(run(survey + ["--json"])[1]))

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
        self.assertRegex(out, r"^quentar \d+\.\d+\.\d+\.\d+\nmodule: ")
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
def readme_examples():
    """The README's examples: each an indented block whose first line is `$ COMMAND`, under
    which stand the lines the command shows, standard error's own lines first (the tool
    writes them before the answers). A line `...` stands for any lines, `...` in a line for
    any text."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    examples, shown = [], None
    for line in lines:
        if line.startswith("    $ "):
            shown = []
            examples.append((line[len("    $ "):], shown))
        elif shown is not None and (line.startswith("    ") or not line.strip()):
            shown.append(line[4:])
        else:
            shown = None
    for _, shown in examples:
        while shown and not shown[-1].strip():
            shown.pop()
    return examples


def shown_pattern(shown):
    pattern = ""
    for line in shown:
        if line == "...":
            pattern += r"(?:.*\n)*?"
        else:
            pattern += ".*?".join(re.escape(part) for part in line.split("...")) + r"\n"
    return pattern


class Readme(unittest.TestCase):
    def test_every_example_shows_what_the_tool_prints(self):
        """Run from the top of the tree, as the README's reader runs them: `scripts/run.sh
        ARGUMENTS` runs the PE32 tool with ARGUMENTS (checked under Wine), `quentar
        ARGUMENTS` either tool."""
        examples = readme_examples()
        self.assertGreaterEqual(len(examples), 4)
        checked = 0
        for command, shown in examples:
            words = shlex.split(command)
            self.assertIn(words[0], ["scripts/run.sh", "quentar"], command)
            if words[0] == "scripts/run.sh" and not WINE:
                continue
            with self.subTest(command=command):
                status, out, err = run(words[1:], cwd=SOURCE)
                self.assertEqual(status, 0, err)
                text = "".join(line + "\n" for line in own_lines(err)) + out
                self.assertRegex(text, r"\A" + shown_pattern(shown) + r"\Z")
                checked += 1
        self.assertGreater(checked, 0)

    @unittest.skipIf(WINE or not shutil.which("cc"), "needs the native C compiler")
    def test_the_c_example_is_what_quentar_h_declares(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            blocks = re.findall(r"```c\n(.*?)```", f.read(), re.S)
        declaration, example = blocks
        with open(os.path.join(SOURCE, "include", "quentar.h"), encoding="utf-8") as f:
            header = " ".join(f.read().split())
        self.assertIn(" ".join(declaration.split()), header)
        source = os.path.join(tempfile.mkdtemp(dir=TEST_TMP), "example.c")
        self.addCleanup(shutil.rmtree, os.path.dirname(source))
        with open(source, "w") as f:
            f.write("#include <stdio.h>\n#include <quentar.h>\nint main(void) {\n" + example +
                    "return 0;\n}\n")
        done = subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", "-fsyntax-only", "-I",
                               os.path.join(SOURCE, "include"), source],
                              stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode())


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

    def test_a_survey_whose_every_port_access_was_refused_asks_no_closing_question(self):
        # No key reached a chip, so none was left awake.
        status, out, _ = run(["--survey", "--json"], tool=REFUSING_TOOL)
        self.assertEqual(status, 3)
        self.assertNotIn("closing", json.loads(out))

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
