#!/usr/bin/env python3
"""quentar --save-board FILE, replayed with --board FILE: the same answers, evidence and traces,
through the real tool. Every shipped board, with and without each mainboard's hardware-monitor
question; what the tool says of the file, and a file that cannot be written.

Runs the native tool, or with QUENTAR_WINE=1 the PE32 tool under Wine (two boards of the
table); the environment of cli_test.py."""
import concurrent.futures
import json
import os
import sys
import unittest

sys.dont_write_bytecode = True
from board_builder import board_file, chip  # noqa: E402
from cli_test import BOARDS, WINE, Scratch, own_lines, run  # noqa: E402


def mainboards():
    questions = json.loads(run(["--list", "--json"])[1])["questions"]
    return [q["mainboard"] for q in questions if q.get("mainboard")]


def survey_length():
    """The questions a survey with one mainboard asks: all but the hardware monitor's, and that
    board's one."""
    questions = json.loads(run(["--list", "--json"])[1])["questions"]
    return sum(1 for q in questions if not q.get("mainboard")) + 1


class SavedRun(Scratch):
    def path(self, name):
        return os.path.join(self.folder, name)

    def round_trip(self, board, asked, saved):
        """Saves the run of `asked` on `board` into `saved`, plays it back; gives what is wrong,
        empty when nothing is."""
        status, out, err = run(["--board", board, "--json", "--trace", "--save-board", saved]
                               + asked)
        if status not in (0, 3) or not os.path.exists(saved):
            return ["the save failed (%d): %s" % (status, err)]
        problems = ["note: " + line for line in own_lines(err) if "note" in line]
        again_status, again, err = run(["--board", saved, "--json", "--trace"] + asked)
        if again_status != status:
            problems.append("the replay exits %d, the run %d: %s" % (again_status, status, err))
        was, now = json.loads(out), json.loads(again)
        # All but the backend, which names the library and the board it plays.
        for key in sorted((set(was) | set(now)) - {"backend"}):
            if was.get(key) != now.get(key):
                problems.append("%s differs" % key)
        for before, after in zip(was["answers"], now["answers"]):
            if before != after:
                problems.append("first at %s:\n  was %s\n  now %s" % (
                    before["query"], json.dumps(before)[:600], json.dumps(after)[:600]))
                break
        with open(saved, encoding="utf-8") as f:
            text = f.read()
        if self.folder in text or BOARDS in text:
            problems.append("the saved file holds a path of the user's")
        return problems


class RoundTrip(SavedRun):
    # Under Wine, two boards: the reference board with its hardware monitor, and the board on
    # which the survey's order matters.
    WINE_CASES = [("reference.json", "R2L650"), ("it8707f-w83l518d-71-alt.json", None)]

    def test_every_shipped_board_replays_alike_with_and_without_each_mainboard(self):
        if WINE:
            cases = self.WINE_CASES
        else:
            names = sorted(n for n in os.listdir(BOARDS) if n.endswith(".json"))
            cases = [(name, board) for name in names for board in [None] + mainboards()]
        self.assertGreater(len(cases), 1)

        def check(number, case):
            name, mainboard = case
            asked = ["--survey"] + (["--mainboard", mainboard] if mainboard else [])
            return case, self.round_trip(os.path.join(BOARDS, name), asked,
                                         self.path("saved-%d.json" % number))

        with concurrent.futures.ThreadPoolExecutor(1 if WINE else os.cpu_count()) as pool:
            for (name, mainboard), problems in pool.map(check, range(len(cases)), cases):
                with self.subTest(board=name, mainboard=mainboard):
                    self.assertEqual(problems, [])


class SavedFile(SavedRun):
    def test_the_tool_says_where_the_file_went_and_how_to_ask_it_again(self):
        saved = self.path("saved board.json")  # quoted in the command, as a shell needs it
        board = os.path.join(BOARDS, "reference.json")
        queries = ["ITE_IT8705F", "ICH6R_"]
        for replaced in [False, True]:
            status, out, err = run(["--board", board, "--save-board", saved] + queries)
            self.assertEqual((status, out), (0, "ITE_IT8705F  1\nICH6R_       1\n"), err)
            said = own_lines(err)
            self.assertEqual(len(said), 1, err)
            self.assertIn("quentar: saved the board in ", said[0])
            self.assertRegex(said[0], r"; quentar --board (['\"])[^'\"]*saved board\.json\1,")
            self.assertEqual(", replacing the file that was there" in said[0], replaced)
            self.assertIn(", with the same queries, asks its 2 questions again", said[0])
        with open(saved, encoding="utf-8") as f:
            record = json.load(f)["saved"]
        self.assertEqual([(q["query"], q["answer"]) for q in record["questions"]],
                         [("ITE_IT8705F", 1), ("ICH6R_", 1)])
        self.assertEqual(record["version"], run(["--version"])[1].split()[1])
        self.assertRegex(record["date"], r"^\d{4}-\d\d-\d\d$")
        self.assertEqual(self.round_trip(board, queries, saved), [])
        # --quiet says nothing, and still saves.
        os.remove(saved)
        self.assertEqual(run(["--board", board, "--quiet", "--save-board", saved, "ICH6R_"]),
                         (0, "", ""))
        self.assertTrue(os.path.exists(saved))
        # A survey's command names its mainboard, and the record ends with the closing
        # question, which the replay asks too: the W83627GF left awake by the ITE questions.
        for name, mainboard, closing in [("reference.json", "R2L650", []),
                                         ("w83627gf.json", "Q7M", ["WINBOND_W83627GF"])]:
            status, _, err = run(["--board", os.path.join(BOARDS, name), "--survey",
                                  "-m", mainboard, "--save-board", saved])
            self.assertEqual(status, 0, err)
            self.assertIn(" --survey --mainboard %s asks its %d questions again"
                          % (mainboard, survey_length() + len(closing)), err)
            with open(saved, encoding="utf-8") as f:
                asked = [q["query"] for q in json.load(f)["saved"]["questions"]]
            self.assertEqual(asked[survey_length():], closing)

    def test_what_a_saved_board_cannot_replay_is_said(self):
        """Two chips on one pair, both awake at once, are no machine the simulated PC plays: the
        recorder saves the nearest and says where it stops replaying."""
        board = self.path("two-chips.json")
        with open(board, "w") as f:
            f.write(board_file(superio=[chip("IT8705F"), chip("W83627GF")]))
        status, _, err = run(["--board", board, "--survey", "--save-board", self.path("s.json")])
        self.assertEqual(status, 0, err)
        notes = [line for line in own_lines(err) if line.startswith("quentar: note on the saved")]
        self.assertIn("Super I/O 0x2E: no one chip explains every read of the pair", notes[0])
        self.assertIn("question 'ITE_IT8705F': its access 6 replays as", "\n".join(notes))

    def test_a_file_that_cannot_be_written_fails_the_run_after_the_answers(self):
        for target in [self.path("no-folder/saved.json"), self.folder]:
            with self.subTest(target=target):
                status, out, err = run(["--board", os.path.join(BOARDS, "reference.json"),
                                        "--save-board", target, "ITE_IT8705F"])
                self.assertEqual((status, out), (2, "ITE_IT8705F  1\n"))
                self.assertEqual(len(own_lines(err)), 1, err)
                self.assertIn("quentar: cannot save the board in '%s': " % target, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
