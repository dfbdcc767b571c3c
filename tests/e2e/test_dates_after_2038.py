"""Members dated after 2038 on a Linux host (64-bit time_t): extraction, -T and
the -u/-f comparisons use the stored date, and the listings show it. Every
case sets its own time zone."""

import calendar
import os

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, pelko, velumin

CET = "CET-1CEST,M3.5.0,M10.5.0/3"
# (TZ, offset of the zone from UTC in seconds at the dates below)
ZONES = (("UTC0", {2040: 0, 2100: 0}), (CET, {2040: 7200, 2100: 3600}),
         ("EST5", {2040: -18000, 2100: -18000}))
DATES = {2040: (2040, 7, 1, 12, 0, 0), 2100: (2100, 3, 1, 0, 0, 2)}


def instant(year, offset):
    return calendar.timegm(DATES[year]) - offset


def members():
    return [Member("y2040.txt", b"forty", datetime=dos_datetime(*DATES[2040])),
            Member("y2100.txt", b"hundred", datetime=dos_datetime(*DATES[2100]))]


class DatesAfter2038(TempDirTest):
    def setUp(self):
        super().setUp()
        self.archive = self.write("t.zip", build_zip(members()))

    def test_extracted_files_get_the_stored_date(self):
        for tz, offsets in ZONES:
            with self.subTest(tz=tz):
                out = self.path("out-" + tz.split(",")[0])
                r = pelko("-q", self.archive, "-d", out, tz=tz)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stderr, "")
                for year in (2040, 2100):
                    mtime = os.stat(os.path.join(out, "y%d.txt" % year)).st_mtime
                    self.assertEqual(mtime, instant(year, offsets[year]), year)

    def test_archive_stamp_is_the_newest_member(self):
        for tz, offsets in ZONES:
            with self.subTest(tz=tz):
                os.utime(self.archive, (0, 0))
                r = pelko("-T", self.archive, tz=tz)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, "Updated time stamp for %s.\n" % self.archive)
                self.assertEqual(os.stat(self.archive).st_mtime, instant(2100, offsets[2100]))

    def test_update_and_freshen_compare_with_the_stored_date(self):
        # An existing file from 2039 is older than the member of 2040; one
        # from 2041 is newer and stays.
        older, newer = calendar.timegm((2039, 6, 1, 0, 0, 0)), calendar.timegm((2041, 6, 1, 0, 0, 0))
        for option in ("-u", "-f"):
            for stamp, replaced in ((older, True), (newer, False)):
                with self.subTest(option=option, replaced=replaced):
                    out = self.path("cmp")
                    existing = self.write("cmp/y2040.txt", b"existing")
                    os.utime(existing, (stamp, stamp))
                    r = pelko(option, "-o", "-q", self.archive, "y2040.txt", "-d", out, tz="UTC0")
                    self.assertEqual(r.status, 0, r)
                    with open(existing, "rb") as f:
                        self.assertEqual(f.read(), b"forty" if replaced else b"existing")
                    self.assertEqual(os.stat(existing).st_mtime,
                                     instant(2040, 0) if replaced else stamp)

    def test_listings_show_the_stored_date(self):
        cases = (
            (pelko, ["-l"], ["07-01-2040 12:00   y2040.txt", "03-01-2100 00:00   y2100.txt"]),
            (pelko, ["-v"], ["07-01-2040 12:00 ", "03-01-2100 00:00 "]),
            (velumin, ["-l"], ["40-Jul-01 12:00 y2040.txt", "00-Mar-01 00:00 y2100.txt"]),
            (velumin, ["-T"], ["20400701.120000 y2040.txt", "21000301.000002 y2100.txt"]),
            (velumin, ["-v"], ["(DOS date/time):          2040 Jul 1 12:00:00\n",
                               "(DOS date/time):          2100 Mar 1 00:00:02\n"]),
        )
        for tz, _ in ZONES:
            for program, args, shown in cases:
                with self.subTest(tz=tz, args=args):
                    r = program(*args, self.archive, tz=tz)
                    self.assertEqual(r.status, 0, r)
                    for text in shown:
                        self.assertIn(text, r.stdout)
