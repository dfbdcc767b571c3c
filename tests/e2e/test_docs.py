"""The manual pages and the bash completion against the real program: the
pages render without a warning and describe every option letter the two
parsers accept, and the completion offers those letters, archives, members
and directories."""

import os
import re
import shutil
import string
import subprocess
import unittest
import zipfile

from pelkotest import PELKO, TempDirTest, pelko

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGES = {name: os.path.join(SOURCE, "doc", name + ".1") for name in ("pelko", "velumin", "mp3towav")}
COMPLETION = os.path.join(SOURCE, "completion", "pelko")
VELUMIN = os.path.join(os.path.dirname(PELKO), "velumin")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
if not os.path.exists(BASH_COMPLETION):
    BASH_COMPLETION = None

_accepted = {}


def accepted_letters(mode):
    """The option letters that the parser of the mode accepts, found by
    trying each: a rejected letter ends the run with status 10, an accepted
    one goes on to look for the (missing) archive."""
    if mode not in _accepted:
        letters = set()
        cwd = os.path.dirname(PELKO)
        for c in string.ascii_letters + string.digits + string.punctuation:
            if c == "-":  # negation, not an option
                continue
            args = ["-" + c, "no such archive", "a"]
            if mode == "velumin":
                args = ["-Z"] + args
            if pelko(*args, cwd=cwd).status != 10:
                letters.add(c)
        _accepted[mode] = letters
    return _accepted[mode]


def render(page):
    done = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=100n", PAGES[page]],
                          capture_output=True, check=True)
    return done.stdout.decode("ascii")


@unittest.skipUnless(shutil.which("groff"), "groff is not installed")
class ManualPages(unittest.TestCase):
    def test_pages_render_without_a_warning(self):
        for page, path in PAGES.items():
            with self.subTest(page=page):
                done = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr.decode(), "")

    def test_every_accepted_letter_has_its_own_entry(self):
        # The parsers accept some letters of both kinds; each mode's page
        # must describe all of its own.
        for page in ("pelko", "velumin"):
            text = render(page)
            letters = accepted_letters(page)
            self.assertGreater(len(letters), 10)
            for c in sorted(letters):
                with self.subTest(page=page, letter=c):
                    self.assertRegex(text, re.compile(r"^ +-" + re.escape(c) + r"(\s|$)", re.M))

    def test_the_build_makes_the_manual_the_usage_screen_names(self):
        self.assertIn("pelko.txt", pelko("-h").stdout)
        path = os.path.join(os.path.dirname(PELKO), "doc", "pelko.txt")
        if not os.path.exists(os.path.join(os.path.dirname(PELKO), "doc")):
            self.skipTest("built without the manual pages")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("PELKO(1)", text)
        self.assertIn("VELUMIN(1)", text)
        self.assertNotIn("\b", text)  # no overstriking
        self.assertNotIn("\x1b", text)


class Readme(unittest.TestCase):
    """The README answers what the screens send the reader there for, and
    names the tests that a clone without the shared fixtures does not run."""

    def setUp(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            self.readme = f.read()

    def section(self, title):
        m = re.search(r"^## " + re.escape(title) + r"\n(.*?)(?=^## |\Z)", self.readme,
                      re.M | re.S)
        self.assertTrue(m, "no section " + title)
        return m.group(1)

    def test_what_the_version_screen_refers_to_is_there(self):
        screen = pelko("-v").stdout
        self.assertIn("Send problem reports to the pelko issue tracker; see README", screen)
        self.assertIn("Latest sources and executables", screen)
        self.assertIn("see README for where to find them", screen)
        text = self.section("Problem reports, sources and executables")
        text = " ".join(text.split()).lower()
        for words in ("issue tracker", "latest sources", "executables", "pelko -v"):
            self.assertIn(words, text)

    def test_tests_that_need_the_fixtures_are_named(self):
        # A unit test that skips without ../shared/fixtures shows in ctest as
        # not run; each one is named where the README says why.
        skipping = []
        unit = os.path.join(SOURCE, "tests", "unit")
        for name in sorted(os.listdir(unit)):
            with open(os.path.join(unit, name), encoding="utf-8") as f:
                code = f.read()
            for m in re.finditer(r"^TEST\((\w+), (\w+)\) \{\n(.*?)^\}", code, re.M | re.S):
                if "TEST_FIXTURES_DIR" in m.group(3) and "GTEST_SKIP" in m.group(3):
                    skipping.append("%s.%s" % (m.group(1), m.group(2)))
        self.assertTrue(skipping)
        paragraph = re.search(r"^On a fresh clone.*?(?=\n\n)", self.readme, re.M | re.S)
        self.assertTrue(paragraph, "no paragraph on the tests a fresh clone does not run")
        self.assertIn("../shared/fixtures", paragraph.group(0))
        self.assertIn("%s tests" % {1: "one", 2: "two", 3: "three"}.get(len(skipping), "?"),
                      paragraph.group(0))
        for test in skipping:
            self.assertIn("`%s`" % test, paragraph.group(0))

    def test_the_test_command_and_its_fuzz_pass_are_described(self):
        with open(os.path.join(SOURCE, "scripts", "test.sh")) as f:
            self.assertIn("fuzz/smoke.sh", f.read())
        self.assertRegex(self.section("Quick start"), r"short fuzz pass")


@unittest.skipUnless(shutil.which("bash"), "bash is not installed")
class Completion(TempDirTest):
    def setUp(self):
        super().setUp()
        with zipfile.ZipFile(self.path("a.zip"), "w") as z:
            for name in ("doc/", "doc/readme.txt", "data.bin", "$(touch pwned)", "two words"):
                z.writestr(name, b"")
        shutil.copy(self.path("a.zip"), self.path("B.ZIP"))
        self.write("notes.txt", b"")
        os.mkdir(self.path("sub"))

    def complete(self, *words, command=PELKO):
        """COMPREPLY for the line COMMAND WORDS..., the last word being the
        one completed: alone, and with bash-completion's helpers loaded when
        they are installed, which must give the same."""
        script = ('[ -n "$1" ] && source "$1"; source "$2"; shift 2; '
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; '
                  '_pelko; printf "%s\\n" "${COMPREPLY[@]}"')
        results = []
        for helpers in ("", BASH_COMPLETION):
            if helpers is None:
                continue
            done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash",
                                   helpers, COMPLETION, command] + list(words),
                                  capture_output=True, cwd=self.tmp, check=True)
            results.append(sorted(w for w in done.stdout.decode().split("\n") if w))
        for other in results[1:]:
            self.assertEqual(other, results[0], "with bash-completion loaded")
        return results[0]

    def test_option_letters_are_those_the_parsers_accept(self):
        self.assertEqual(self.complete("-"), sorted("-" + c for c in accepted_letters("pelko")))
        velumin_letters = sorted("-" + c for c in accepted_letters("velumin") - {"Z"})
        self.assertEqual(self.complete("-", command=VELUMIN), velumin_letters)
        self.assertEqual(self.complete("-Z", "-", command=PELKO), velumin_letters)
        self.assertEqual(self.complete("-q"), ["-q"])

    def test_archive_names(self):
        expected = ["B.ZIP", "a.zip", "sub"]
        self.assertEqual(self.complete(""), expected)
        self.assertEqual(self.complete("-qo", ""), expected)
        self.assertEqual(self.complete("-Pabc", ""), expected)
        self.assertEqual(self.complete("-d", "sub", ""), expected)
        self.assertEqual(self.complete("a"), ["a.zip"])

    def test_member_names_of_the_archive_on_the_line(self):
        members = ["$(touch pwned)", "data.bin", "doc/", "doc/readme.txt", "two words"]
        self.assertEqual(self.complete("a.zip", ""), members)
        self.assertEqual(self.complete("-l", "a", "d"), ["data.bin", "doc/", "doc/readme.txt"])
        self.assertEqual(self.complete("a.zip", "-x", "doc/"), ["doc/", "doc/readme.txt"])
        self.assertEqual(self.complete("-P", "secret", "a.zip", "t"), ["two words"])
        self.assertEqual(self.complete("a.zip", "", command=VELUMIN), members)
        self.assertEqual(self.complete("missing.zip", ""), [])
        # Member names are offered as text, never run by the shell.
        self.assertFalse(os.path.exists(self.path("pwned")))

    def test_member_names_are_offered_as_patterns_that_match_them_alone(self):
        names = ["file[1].txt", "file1.txt", "star*.txt", "what?.txt", "back\\slash.txt",
                 "]close.txt", "plain.txt"]
        with zipfile.ZipFile(self.path("p.zip"), "w") as z:
            for name in names:
                z.writestr(name, name.encode())
        cases = [
            # the word typed so far (as on the line), the words offered
            ("file", ["file1.txt", "file\\[1\\].txt"]),
            ("file[", ["file\\[1\\].txt"]),              # a start of the name itself
            ("file\\\\\\[", ["file\\[1\\].txt"]),      # a start of the escaped form
            ("'file\\['", ["file\\[1\\].txt"]),          # the same in quotes
            ("s", ["star\\*.txt"]),
            ("w", ["what\\?.txt"]),
            ("b", ["back\\\\slash.txt"]),
            ("]", ["\\]close.txt"]),
            ("p", ["plain.txt"]),
        ]
        for typed, expected in cases:
            with self.subTest(typed=typed):
                self.assertEqual(self.complete("p.zip", typed), expected)
        # Each word offered, given to pelko as the shell passes it on,
        # selects its own member (which holds its name) and no other.
        offered = self.complete("p.zip", "")
        self.assertEqual(len(offered), len(names))
        for word in offered:
            with self.subTest(word=word):
                r = pelko("-p", "p.zip", word, cwd=self.tmp)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, re.sub(r"\\(.)", r"\1", word))

    def test_directories_after_d_and_nothing_after_P(self):
        self.assertEqual(self.complete("-d", ""), ["sub"])
        self.assertEqual(self.complete("-qd", ""), ["sub"])
        self.assertEqual(self.complete("a.zip", "-d", ""), ["sub"])
        self.assertEqual(self.complete("-P", ""), [])
        self.assertEqual(self.complete("a.zip", "-"), ["-d", "-x"])
        self.assertEqual(self.complete("a.zip", "-", command=VELUMIN), ["-x"])


if __name__ == "__main__":
    unittest.main()
