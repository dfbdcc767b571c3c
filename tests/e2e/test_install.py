"""cmake --install puts pelko, its second name velumin and mp3towav side by
side, with their manual pages, documents and shell completion, and lists
every file it wrote in the install manifest."""

import gzip
import os
import re
import shutil
import subprocess
import unittest

from pelkotest import PELKO, TempDirTest, run

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def cache_value(build_dir, name):
    """A variable of the build's CMake cache, or None."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(re.escape(name) + r":[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    return None


class Install(TempDirTest):
    def test_install_makes_velumin_a_link_to_pelko(self):
        build_dir = os.path.dirname(PELKO)
        cmake = shutil.which("cmake")
        if not cmake or not os.path.exists(os.path.join(build_dir, "cmake_install.cmake")):
            self.skipTest("no build tree to install from")
        prefix = self.path("prefix")
        done = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        bin_dir = os.path.join(prefix, "bin")
        self.assertEqual(sorted(os.listdir(bin_dir)), ["mp3towav", "pelko", "velumin"])
        self.assertEqual(os.readlink(os.path.join(bin_dir, "velumin")), "pelko")
        # Under its second name the program starts in listing mode.
        r = run(os.path.join(bin_dir, "velumin"), [])
        self.assertIn("velumin", r.stdout + r.stderr)
        self.assertNotIn("Default action is to extract", r.stdout + r.stderr)

        expected = ["bin/mp3towav", "bin/pelko", "bin/velumin",
                    "share/bash-completion/completions/pelko",
                    "share/bash-completion/completions/velumin"]
        if os.path.isdir(os.path.join(build_dir, "doc")):
            expected += ["share/doc/mp3towav/changelog.gz", "share/doc/mp3towav/copyright",
                         "share/doc/pelko/README.md", "share/doc/pelko/changelog.gz",
                         "share/doc/pelko/copyright", "share/doc/pelko/pelko.txt",
                         "share/man/man1/mp3towav.1.gz", "share/man/man1/pelko.1.gz",
                         "share/man/man1/velumin.1.gz"]
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        self.assertEqual(installed, sorted(expected))
        with open(os.path.join(build_dir, "install_manifest.txt")) as f:
            manifest = sorted(os.path.relpath(line.strip(), prefix) for line in f if line.strip())
        self.assertEqual(manifest, sorted(expected))
        completions = os.path.join(prefix, "share/bash-completion/completions")
        self.assertEqual(os.readlink(os.path.join(completions, "velumin")), "pelko")

    def test_manual_names_the_configured_prefix(self):
        # The FILES section names pelko.txt where this build installs it.
        build_dir = os.path.dirname(PELKO)
        page = os.path.join(build_dir, "doc", "pelko.1.gz")
        if not os.path.exists(page):
            self.skipTest("built without the manual pages")
        prefix = cache_value(build_dir, "CMAKE_INSTALL_PREFIX")
        with gzip.open(page, "rt", encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\n.I %s/share/doc/pelko/pelko.txt\n" % prefix, text)
        self.assertNotIn("@", text)
        with open(os.path.join(build_dir, "doc", "pelko.txt"), encoding="utf-8") as f:
            self.assertIn("%s/share/doc/pelko/pelko.txt" % prefix, f.read())


class Configuration(TempDirTest):
    def configure(self, env, *options):
        cmake = shutil.which("cmake")
        if not cmake or not shutil.which("pkg-config"):
            self.skipTest("cmake or pkg-config not installed")
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DEBFULLNAME", "DEBEMAIL")}
        environment.update(env)
        build = self.path("build")
        done = subprocess.run([cmake, "-S", SOURCE, "-B", build, "-DPELKO_TESTS=OFF",
                               "-DPELKO_DOCS=OFF"] + list(options),
                              capture_output=True, env=environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        return build

    def test_maintainer_from_the_builders_environment(self):
        project = "The pelko team <pelko@pelko.example>"
        cases = [
            ({}, project),
            ({"DEBFULLNAME": "Ann Example", "DEBEMAIL": "ann@example.org"},
             "Ann Example <ann@example.org>"),
            ({"DEBEMAIL": "Bo Builder <bo@example.net>"}, "Bo Builder <bo@example.net>"),
            # Half a name is none: the project's address.
            ({"DEBFULLNAME": "Ann Example"}, project),
            ({"DEBEMAIL": "ann@example.org"}, project),
            ({"DEBFULLNAME": "Ann", "DEBEMAIL": "not an address"}, project),
        ]
        for env, expected in cases:
            with self.subTest(env=env):
                shutil.rmtree(self.path("build"), ignore_errors=True)
                build = self.configure(env)
                self.assertEqual(cache_value(build, "PELKO_MAINTAINER"), expected)
                with open(os.path.join(build, "CPackConfig.cmake")) as f:
                    self.assertIn('set(CPACK_DEBIAN_PACKAGE_MAINTAINER "%s")' % expected,
                                  f.read())
        # Given outright, the option wins over the environment.
        shutil.rmtree(self.path("build"))
        build = self.configure({"DEBEMAIL": "Bo Builder <bo@example.net>"},
                               "-DPELKO_MAINTAINER=Cy <cy@example.com>")
        self.assertEqual(cache_value(build, "PELKO_MAINTAINER"), "Cy <cy@example.com>")


class Bootstrap(TempDirTest):
    """What scripts/bootstrap.sh asks for, seen as a user who is not root on
    a machine with none of the packages: it names them and stops."""

    def missing(self, script, *args):
        fake = self.path("bin")
        os.mkdir(fake)
        for name, body in (("dpkg-query", "exit 1"), ("id", "echo 1000")):
            with open(os.path.join(fake, name), "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(os.path.join(fake, name), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
        done = subprocess.run([os.path.join(SOURCE, "scripts", script)] + list(args),
                              capture_output=True, text=True, env=env, cwd=self.tmp)
        self.assertEqual(done.returncode, 1, done)
        m = re.search(r"^bootstrap: missing packages: (.*)$", done.stderr, re.M)
        self.assertTrue(m, done.stderr)
        shutil.rmtree(fake)
        return set(m.group(1).split())

    def test_the_demo_installs_only_what_the_build_needs(self):
        build = {"build-essential", "cmake", "ninja-build", "pkg-config", "libmad0-dev",
                 "groff-base", "libbz2-dev", "liblzma-dev", "libzstd-dev", "nettle-dev"}
        self.assertEqual(self.missing("bootstrap.sh", "--demo"), build)
        self.assertEqual(self.missing("demo.sh"), build)
        everything = self.missing("bootstrap.sh")
        self.assertTrue(build < everything)
        self.assertTrue({"clang", "libgtest-dev", "madplay"} <= everything)


class Linkage(unittest.TestCase):
    def test_pelko_needs_the_c_library_and_the_method_libraries_alone(self):
        # pelko is meant to run where only the C runtime is installed: no
        # C++ library, no unwinder. Beside it only the libraries of the
        # methods this build reads: libbz2, liblzma, libzstd and libnettle.
        objdump = shutil.which("objdump")
        if not objdump:
            self.skipTest("objdump not installed")
        done = subprocess.run([objdump, "-p", PELKO], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        needed = [line.split()[1] for line in done.stdout.splitlines()
                  if line.strip().startswith("NEEDED")]
        self.assertTrue(needed, done.stdout)
        if any(library.startswith("libasan") for library in needed):
            self.skipTest("the sanitizer runtime brings its own libraries")
        for library in needed:
            self.assertRegex(library, r"^(libc\.so|ld-linux|libbz2\.so|liblzma\.so|libzstd\.so"
                                      r"|libnettle\.so)", "pelko links " + library)


if __name__ == "__main__":
    unittest.main()
