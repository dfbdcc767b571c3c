"""Compressed extra-field blocks whose size claim is beyond what their data can
hold: damaged data for that block in -t, never "out of memory", and harmless
where the blocks are only shown (Velumin) or unpacked for text conversion (a
VMS member with -a)."""

import struct
import zlib

from pelkotest import Member, TempDirTest, build_zip, extra_block, pelko, velumin


def claiming_block(tag=0x0009, between=b"", method=8):
    """A block of 20 data bytes (plus the kind's own bytes) that claims 4 GiB."""
    return extra_block(tag, b"\xff\xff\xff\xff" + between + bytes([method, 0, 1, 2, 3, 4])
                       + b"K" * 10)


class ClaimedSizes(TempDirTest):
    def test_test_mode_reports_bad_data_for_each_kind(self):
        kinds = ((0x0009, b""), (0x4C41, b""), (0x4453, b"\0"), (0x6542, b"\0"),
                 (0x334D, b"\0" * 10))
        for tag, between in kinds:
            with self.subTest(tag="%04x" % tag):
                members = [Member("a.txt", b"hello\n", local_extra=claiming_block(tag, between)),
                           Member("b.txt", b"bye\n")]
                self.write("t.zip", build_zip(members))
                r = pelko("-t", "t.zip", cwd=self.tmp)
                self.assertEqual(r.status, 2, r)
                self.assertEqual(
                    r.stdout,
                    "Archive:  t.zip\n"
                    "    testing: a.txt                    invalid compressed data for EAs\n"
                    "    testing: b.txt                    OK\n"
                    "At least one error was detected in t.zip.\n")
                self.assertNotIn("memory", r.stdout + r.stderr)

    def test_sound_block_of_high_ratio_passes(self):
        payload = b"\0" * 60000
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        stream = c.compress(payload) + c.flush()
        block = extra_block(0x0009, struct.pack("<IHI", len(payload), 8, zlib.crc32(payload))
                            + stream)
        self.write("t.zip", build_zip([Member("a.txt", b"hello\n", local_extra=block)]))
        r = pelko("-t", "t.zip", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertIn("    testing: a.txt                    OK\n", r.stdout)

    def test_velumin_shows_the_claim(self):
        block = claiming_block()
        self.write("t.zip", build_zip([Member("a.txt", b"hello\n", extra=block)]))
        r = velumin("-v", "t.zip", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertIn("    The local extra field has 4294967295 bytes of OS/2 extended attributes.",
                      r.stdout)

    def test_vms_text_member_with_a_claiming_attribute_block(self):
        # A Kelo VMS FAB block, deflated, whose 20 payload bytes claim 65535.
        fab = b"VFAB" + struct.pack("<HHI", 2, 0xFFFF, 0) + bytes([8, 0, 1, 2, 3, 4]) + b"K" * 14
        member = Member("notes.txt", b"one\r\ntwo\r\n", version_made=0x0214,
                        internal_attr=1, external_attr=0,
                        local_extra=extra_block(0x4D49, fab))
        self.write("t.zip", build_zip([member]))
        r = pelko("-a", "-o", "t.zip", "-d", "out", cwd=self.tmp)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        with open(self.path("out", "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"one\ntwo\n")
