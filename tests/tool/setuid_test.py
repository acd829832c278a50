#!/usr/bin/env python3
"""A set-user-ID quentar, run by an ordinary user, loads only the libraries installed with it.

The "installed" program is a root-owned, set-user-ID copy of the native tool built against
tests/tool/refusing_module.cpp (QUENTAR_REFUSING_TOOL), in the folder that build trusts
(QUENTAR_SETUID_INSTALLED), with the module in lib/ beside it. The user's folder
holds a hard link to it, or a copy, and a library of the user's own where the tool would look
beside them. The module writes where it was loaded from into the file QUENTAR_TEST_LOADED
names. Runs as root (to make the program set-user-ID) and runs the program as the user nobody
through setpriv or runuser; skips (status 77) otherwise. Nothing set-user-ID is left behind."""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TEST_TMP = os.environ["QUENTAR_TEST_TMP"]
TOOL = os.environ["QUENTAR_REFUSING_TOOL"]
MODULE = os.environ["QUENTAR_REFUSING_MODULE"]
INSTALLED = os.environ["QUENTAR_SETUID_INSTALLED"]
USER = "nobody"
MODULE_PLACE = os.path.join("lib", "libquentar.so.1")  # the linux backend's, beside the program


def as_user_prefix():
    """How to run a program as USER, or None."""
    try:
        user = pwd.getpwnam(USER)
    except KeyError:
        return None
    if shutil.which("setpriv"):
        return ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                "--clear-groups", "--"]
    if shutil.which("runuser"):
        return ["runuser", "-u", USER, "--"]
    return None


def skip_reason():
    if os.geteuid() != 0:
        return "needs root, to make a set-user-ID program"
    if not as_user_prefix():
        return "no way to run a program as the ordinary user %s (setpriv, runuser)" % USER
    os.makedirs(TEST_TMP, exist_ok=True)
    if os.statvfs(TEST_TMP).f_flag & os.ST_NOSUID:
        return "the build tree's file system ignores set-user-ID bits (nosuid)"
    return None


def place(source, folder, mode=0o755):
    """`source` copied into `folder` as the program quentar, with the module beside it."""
    program = os.path.join(folder, "quentar")
    shutil.copy(source, program)
    os.chmod(program, mode)
    module = os.path.join(folder, MODULE_PLACE)
    os.makedirs(os.path.dirname(module))
    shutil.copy(MODULE, module)
    return program, module


@unittest.skipIf(skip_reason(), skip_reason())
class SetUserId(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(INSTALLED, ignore_errors=True)  # what a killed run left
        os.makedirs(INSTALLED)
        self.addCleanup(shutil.rmtree, INSTALLED, ignore_errors=True)
        os.chmod(INSTALLED, 0o755)
        self.program, self.installed_module = place(TOOL, INSTALLED, 0o4755)
        self.user_folder = tempfile.mkdtemp(prefix="quentar-setuid-", dir=TEST_TMP)
        self.addCleanup(shutil.rmtree, self.user_folder, ignore_errors=True)
        os.chmod(self.user_folder, 0o755)
        self.marker = os.path.join(self.user_folder, "loaded-from")

    def run_as_user(self, program, arguments):
        if os.path.exists(self.marker):
            os.remove(self.marker)
        done = subprocess.run(as_user_prefix() + [program] + arguments,
                              env=dict(os.environ, QUENTAR_TEST_LOADED=self.marker),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        loaded = None
        if os.path.exists(self.marker):
            with open(self.marker) as f:
                loaded = f.read()
        return done.returncode, done.stdout.decode(), done.stderr.decode(), loaded

    def users_own(self, folder):
        """A folder of the user's with a link or copy of the program to be given, and the
        user's library where the tool would look beside it."""
        folder = os.path.join(self.user_folder, folder)
        os.makedirs(os.path.join(folder, os.path.dirname(MODULE_PLACE)))
        shutil.copy(MODULE, os.path.join(folder, MODULE_PLACE))
        return os.path.join(folder, "quentar")

    def test_a_link_in_a_users_folder_loads_the_installed_library(self):
        link = self.users_own("link")
        os.link(self.program, link)
        self.assertTrue(os.stat(link).st_mode & stat.S_ISUID)
        status, out, err, loaded = self.run_as_user(
            link, ["--trace", "--force", "--timeout", "5", "ICH6R_"])
        self.assertEqual(loaded, os.path.realpath(self.installed_module), err)
        self.assertEqual((status, out), (0, "ICH6R_  1\n"), err)
        for option, variable in [("--trace", "VIVUZORE_TRACE"), ("--force", "VIVUZORE_FORCE"),
                                 ("--timeout", "VIVUZORE_QUERY_TIMEOUT")]:
            self.assertIn("quentar: %s is ignored: in a set-user-ID run the hardware library "
                          "takes no settings from the environment (%s)" % (option, variable),
                          err)

    def test_a_copy_elsewhere_refuses_to_run(self):
        copy = self.users_own("copy")
        shutil.copy(self.program, copy)
        os.chmod(copy, 0o4755)
        status, out, err, loaded = self.run_as_user(copy, ["ICH6R_"])
        self.assertEqual((status, out, loaded), (2, "", None), err)
        self.assertIn("is not the quentar installed in " + INSTALLED, err)

    def test_what_would_read_or_write_the_users_files_with_roots_rights_is_refused(self):
        """The simulated PC would read the user's board file and write its trace; a saved board
        would be written where the user says."""
        link = self.users_own("link")
        os.link(self.program, link)
        saved = os.path.join(self.user_folder, "saved.json")
        for arguments, message in [
                (["--backend", "sim", "ICH6R_"],
                 "a set-user-ID run asks this machine's hardware only"),
                (["--save-board", saved, "ICH6R_"],
                 "--save-board cannot be used in a set-user-ID run: it would write '%s'" % saved)]:
            with self.subTest(arguments=arguments):
                status, out, err, loaded = self.run_as_user(link, arguments)
                self.assertEqual((status, out, loaded), (2, "", None), err)
                self.assertIn(message, err)
        self.assertFalse(os.path.exists(saved))


if __name__ == "__main__":
    if skip_reason():
        print("skipped: " + skip_reason())
        sys.exit(77)
    unittest.main(verbosity=2)
