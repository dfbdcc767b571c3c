"""Wildcard archive arguments: every matching archive is processed, with the
summary lines after the last one."""

import os
import unittest

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, pelko
from listing_support import short_rows


class WildcardArchives(TempDirTest):
    def setUp(self):
        super().setUp()
        self.write("a.zip", build_zip([Member("in-a", b"1")]))
        self.write("b.ZIP", build_zip([Member("in-b", b"2")]))
        self.write("notes.txt", b"not an archive")

    def run_pelko(self, *args, **kw):
        kw.setdefault("cwd", self.tmp)
        return pelko(*args, **kw)

    def test_every_match_is_listed_with_case_ignored(self):
        r = self.run_pelko("-l", "*.zip")
        self.assertEqual(r.status, 0, r)
        names = sorted(row.name for row in short_rows(r.out))
        self.assertEqual(names, [b"in-a", b"in-b"])
        self.assertIn(b"Archive:  a.zip\n", r.out)
        self.assertIn(b"Archive:  b.ZIP\n", r.out)
        # a blank line separates the two archives' output
        self.assertIn(b"1 file\n\nArchive:  ", r.out)
        self.assertEqual(r.err, b"\n2 archives were successfully processed.\n")

    def test_directory_part_is_kept(self):
        os.mkdir(self.path("sub"))
        self.write("sub/c.zip", build_zip([Member("in-c", b"3")]))
        r = self.run_pelko("-l", "sub/?.zip")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Archive:  sub/c.zip\n", r.out)
        self.assertEqual(r.err, b"")  # one archive, no failures: no summary

    def test_damaged_archive_among_matches(self):
        good = build_zip([Member("in-d", b"4")])
        self.write("d.zip", good.replace(b"PK\x01\x02", b"PK\x01\x03"))
        r = self.run_pelko("-l", "?.zip")
        self.assertEqual(r.status, 3, r)
        self.assertTrue(r.stderr.endswith("\n2 archives were successfully processed.\n"
                                          "1 archive had fatal errors.\n"), r.stderr)

    def test_no_match_tries_the_argument_itself(self):
        r = self.run_pelko("-l", "*.none")
        self.assertEqual(r.status, 9, r)
        self.assertIn(b"pelko:  cannot find either *.none or *.none.zip.\n", r.err)
        self.assertTrue(r.err.endswith(b"No zipfiles found.\n"), r)

    def test_existing_name_with_brackets_is_taken_as_it_is(self):
        self.write("x[1].zip", build_zip([Member("bracketed", b"5")]))
        self.write("x1.zip", build_zip([Member("plain", b"6")]))
        r = self.run_pelko("-l", "x[1].zip")
        self.assertEqual(r.status, 0, r)
        self.assertEqual([row.name for row in short_rows(r.out)], [b"bracketed"])
        # the same pattern names x1.zip once the bracketed file is gone
        os.remove(self.path("x[1].zip"))
        r = self.run_pelko("-l", "x[1].zip")
        self.assertEqual([row.name for row in short_rows(r.out)], [b"plain"])

    def test_time_stamps_for_every_match(self):
        self.write("e.zip", build_zip([Member("m", b"", datetime=dos_datetime(2003, 3, 3, 3, 3))]))
        self.write("f.zip", build_zip([Member("m", b"", datetime=dos_datetime(2004, 4, 4, 4, 4))]))
        r = self.run_pelko("-T", "[ef].zip")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Updated time stamp for e.zip.\n", r.out)
        self.assertIn(b"Updated time stamp for f.zip.\n", r.out)
        self.assertNotIn(b"\n\n", r.out)
        self.assertEqual(os.stat(self.path("e.zip")).st_mtime, 1046660580)
        self.assertEqual(os.stat(self.path("f.zip")).st_mtime, 1081051440)


if __name__ == "__main__":
    unittest.main()
