"""cmake --install puts pelko, its second name velumin and mp3towav side by
side, with their manual pages, documents and shell completion, and lists
every file it wrote in the install manifest."""

import os
import shutil
import subprocess
import unittest

from pelkotest import PELKO, TempDirTest, run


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


class Linkage(unittest.TestCase):
    def test_pelko_needs_the_c_library_and_the_method_libraries_alone(self):
        # pelko is meant to run where only the C runtime is installed: no
        # C++ library, no unwinder. Beside it only the libraries of the
        # methods this build reads: libbz2, liblzma, libzstd and libcrypto.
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
                                      r"|libcrypto\.so)", "pelko links " + library)


if __name__ == "__main__":
    unittest.main()
