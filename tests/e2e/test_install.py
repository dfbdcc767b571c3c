"""cmake --install puts pelko, its second name velumin and mp3towav side by side."""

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


if __name__ == "__main__":
    unittest.main()
