#!/usr/bin/env python3
"""The set-up script scripts/run.sh as a new user calls it, and scripts/wine-prefix.sh, which
makes Wine's setup folder again when it was left half-made. Environment: QUENTAR_SOURCE_DIR;
the PE32 build must be there (run under CTest of the win32 build)."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["QUENTAR_SOURCE_DIR"]
RUN = os.path.join(SOURCE, "scripts", "run.sh")
PREFIX_SCRIPT = os.path.join(SOURCE, "scripts", "wine-prefix.sh")
TOOL = os.path.join(SOURCE, "build", "win32", "quentar.exe")


def start(command, cwd=None, env=None):
    return subprocess.Popen(command, cwd=cwd, env=dict(os.environ, **(env or {})),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(process):
    out, err = process.communicate(timeout=240)
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run(command, **where):
    return finish(start(command, **where))


class Scripts(unittest.TestCase):
    def setUp(self):
        test_tmp = os.environ.get("QUENTAR_TEST_TMP")  # in the build tree
        if test_tmp:
            os.makedirs(test_tmp, exist_ok=True)
        self.folder = tempfile.mkdtemp(prefix="quentar-scripts-", dir=test_tmp)
        self.addCleanup(shutil.rmtree, self.folder)

    def test_without_arguments_the_reference_board_is_surveyed(self):
        status, out, err = run([RUN])
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("Survey of the simulated PC"), out)
        self.assertIn("ITE IT8705F at 0x2E", out)
        self.assertIn("ICH6R_", out)

    def test_board_paths_are_taken_from_where_the_user_stands(self):
        with open(os.path.join(SOURCE, "boards", "it8707f.json")) as f, \
                open(os.path.join(self.folder, "mine.json"), "w") as mine:
            mine.write(f.read())
        status, out, err = run([RUN, "--board", "mine.json", "ITE_IT8707F"], cwd=self.folder)
        self.assertEqual((status, out), (0, "ITE_IT8707F  1\n"), err)

    def test_a_command_line_too_long_for_windows_is_refused_with_the_way_round(self):
        status, out, err = run([RUN, "ITE_IT8705F" + "x" * 33000])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("more than Windows allows", err)
        self.assertIn("--from FILE", err)

    def test_two_calls_at_once_both_answer_and_neither_configures_again(self):
        log = os.path.join(self.folder, "cmake.log")
        wrapper = os.path.join(self.folder, "cmake")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\necho "$*" >> "%s"\nexec "%s" "$@"\n' % (log, shutil.which("cmake")))
        os.chmod(wrapper, 0o755)
        path = {"PATH": self.folder + os.pathsep + os.environ["PATH"]}
        both = [start([RUN, "--keys"], env=path) for _ in range(2)]
        results = [finish(process) for process in both]
        listed = json.loads(run(["wine", TOOL, "--list", "--json"])[1])
        for status, out, err in results:
            self.assertEqual(status, 0, err)
            self.assertEqual([line.split()[0] for line in out.splitlines()],
                             [item["key"] for item in listed["keys"]])
        self.assertEqual(results[0][1], results[1][1])
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 2)
        self.assertTrue(all(call.startswith("--build ") for call in calls), calls)

    @staticmethod
    def stop_wine(prefix):
        """Ends the prefix's server and removes the folder of its socket, which Wine names in
        the prefix's file "wineserver" and leaves behind."""
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix),
                       stderr=subprocess.DEVNULL)
        try:
            with open(os.path.join(prefix, "wineserver")) as f:
                name = f.read().strip()
        except OSError:
            return
        if name.startswith("wine-") and "/" not in name:
            shutil.rmtree(os.path.join(tempfile.gettempdir(), name), ignore_errors=True)

    def test_a_half_made_wine_prefix_is_made_again(self):
        prefix = os.path.join(self.folder, "prefix")
        os.makedirs(os.path.join(prefix, "drive_c", "windows"))
        with open(os.path.join(prefix, "system.reg"), "w") as f:
            f.write("WINE REGISTRY Version 2\n")  # what an interrupted set-up leaves
        env = {"WINEPREFIX": prefix}
        self.addCleanup(self.stop_wine, prefix)
        status, _, err = run(["bash", PREFIX_SCRIPT, prefix])
        self.assertEqual(status, 0, err)
        status, out, err = run(["wine", TOOL, "ITE_IT8705F"], env=env)
        self.assertEqual((status, out), (0, "ITE_IT8705F  1\n"), err)
        self.assertEqual(os.listdir(self.folder).count("prefix.partial"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
