"""End-to-end tests of mp3towav: command line, error reports, the WAV files
written, and the decoded samples against madplay on the same input."""

import os
import resource
import signal
import subprocess
import unittest

import mp3_support as mp3
import pelkotest
from pelkotest import MP3TOWAV


def done_line(count):
    return "Done. Decoded %d bytes of PCM data.\n" % count


NO_FRAMES = "No MPEG audio frames found in the input file\n"


class CommandLineTest(pelkotest.TempDirTest):

    def test_usage_with_fewer_than_two_arguments(self):
        for args in ([], ["only.mp3"]):
            r = pelkotest.run(MP3TOWAV, args, argv0="my-mp3towav", cwd=self.tmp)
            self.assertEqual(r.status, 1, r)
            self.assertEqual(r.stderr, "Usage: my-mp3towav <input.mp3> <output.wav>\n")
            self.assertEqual(r.stdout, "")
        self.assertEqual(os.listdir(self.tmp), [])

    def test_missing_input_creates_no_output(self):
        out = self.path("out.wav")
        r = pelkotest.run(MP3TOWAV, [self.path("missing.mp3"), out])
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, "Error opening input file: No such file or directory\n")
        self.assertEqual(r.stdout, "")
        self.assertFalse(os.path.exists(out))

    def test_output_that_cannot_be_created(self):
        src = self.write("in.mp3", b"not audio")
        self.write("plain", b"a regular file")
        cases = [
            (self.path("no", "such", "dir", "out.wav"), "No such file or directory"),
            (self.path("plain", "out.wav"), "Not a directory"),
            (self.tmp, "Is a directory"),
        ]
        for out, text in cases:
            with self.subTest(out=out):
                r = pelkotest.run(MP3TOWAV, [src, out])
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.stderr, "Error opening output file: %s\n" % text)
                self.assertEqual(r.stdout, "")

    def test_output_that_is_the_input(self):
        data = b"\xff\xfb\x90\x00" + bytes(413)
        src = self.write("in.mp3", data)
        os.link(src, self.path("link.mp3"))
        os.symlink("in.mp3", self.path("symlink.mp3"))
        for out in (src, self.path("link.mp3"), self.path("symlink.mp3"),
                    self.path(".", "in.mp3")):
            with self.subTest(out=out):
                r = pelkotest.run(MP3TOWAV, [src, out])
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.stderr, "Error opening output file: it is the input file\n")
                with open(src, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_failed_runs_leave_the_target_as_it_was(self):
        # Nothing is written under the output's name before the input is
        # read and decoded: an existing file stays, no new one appears, and
        # no temporary file is left beside it.
        os.mkdir(self.path("dir.mp3"))
        self.write("text.txt", b"Just some words, no MPEG audio in here.\n" * 50)
        self.write("empty.mp3", b"")
        self.write("syncs.bin", b"\xff\xfb\x90\x00" * 3 + b"\xff" * 40)
        cases = [
            ("dir.mp3", "Error reading input file: Is a directory\n"),
            ("text.txt", NO_FRAMES),
            ("empty.mp3", NO_FRAMES),
            ("syncs.bin", NO_FRAMES),
        ]
        old = b"an older WAV file"
        for src, message in cases:
            for existing in (False, True):
                with self.subTest(src=src, existing=existing):
                    out = self.path("out.wav")
                    if existing:
                        self.write("out.wav", old)
                    elif os.path.exists(out):
                        os.remove(out)
                    before = sorted(os.listdir(self.tmp))
                    r = pelkotest.run(MP3TOWAV, [self.path(src), out, "ignored"])
                    self.assertEqual(r.status, 1, r)
                    self.assertEqual(r.stderr, message)
                    self.assertEqual(r.stdout, "")
                    self.assertEqual(sorted(os.listdir(self.tmp)), before)
                    if existing:
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), old)

    def test_input_too_large_for_memory(self):
        # A sparse file far larger than memory. Only where the kernel refuses
        # such an allocation outright: with unconditional overcommit the
        # program would really try to read it.
        try:
            with open("/proc/sys/vm/overcommit_memory") as f:
                if f.read().strip() == "1":
                    self.skipTest("memory overcommit is unconditional")
        except OSError:
            self.skipTest("overcommit policy unknown")
        src = self.path("huge.mp3")
        try:
            with open(src, "wb") as f:
                f.truncate(4 << 40)
        except OSError:
            self.skipTest("no sparse 4 TiB files here")
        out = self.path("out.wav")
        asan = os.environ.get("ASAN_OPTIONS", "")
        r = pelkotest.run(MP3TOWAV, [src, out],
                          env={"ASAN_OPTIONS": asan + ":allocator_may_return_null=1"})
        self.assertEqual(r.status, 1, r)
        # (A sanitizer build adds its own warning line in front.)
        lines = r.err.splitlines(keepends=True)
        self.assertEqual(lines[-1:], [b"Memory allocation failed\n"])
        self.assertTrue(all(line.startswith(b"==") for line in lines[:-1]), r)
        self.assertEqual(r.stdout, "")

    def test_piped_input_too_large_for_memory(self):
        # Input from a pipe grows its buffer as it comes; with the address
        # space limited, the growth fails before the 40 MB are in. (A
        # sanitizer build needs far more address space than that to start.)
        with open(MP3TOWAV, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("sanitizer build")

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (48 << 20, 48 << 20))

        r = pelkotest.run(MP3TOWAV, ["/dev/stdin", self.path("out.wav")],
                          stdin=bytes(40 << 20), preexec_fn=limit_memory)
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, "Memory allocation failed\n")
        self.assertEqual(r.stdout, "")


class ConvertingTest(pelkotest.TempDirTest):

    def convert(self, src):
        """Converts src next to itself; the run must succeed."""
        out = src + ".wav"
        r = pelkotest.run(MP3TOWAV, [src, out])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, "")
        w = mp3.read_wav(out)
        self.assertEqual(r.stdout, done_line(len(w.data)))
        return w


class ConversionTest(ConvertingTest):
    """Each case: an MPEG file, decoded by mp3towav and by madplay; the WAV
    must be exact, hold every frame (the last one included) and carry the
    same samples as madplay's."""

    def setUp(self):
        super().setUp()
        mp3.require("madplay")

    def check_header(self, w, channels, rate):
        self.assertEqual((w.riff, w.wave, w.fmt_id, w.data_id), (b"RIFF", b"WAVE", b"fmt ", b"data"))
        self.assertEqual((w.fmt_size, w.audio_format, w.bits), (16, 1, 16))
        self.assertEqual(w.channels, channels)
        self.assertEqual(w.sample_rate, rate)
        self.assertEqual(w.block_align, channels * 2)
        self.assertEqual(w.byte_rate, channels * 2 * rate)
        self.assertEqual(w.data_size, len(w.data))
        self.assertEqual(w.chunk_size, len(w.data) + 36)

    def check_file(self, src, channels, rate, layer):
        with open(src, "rb") as f:
            data = f.read()
        found = mp3.frames(data)
        self.assertTrue(all(fr.layer == layer and fr.rate == rate and
                            fr.channels == channels for fr in found))
        w = self.convert(src)
        self.check_header(w, channels, rate)
        # Every frame, the final one included, is in the output.
        self.assertEqual(len(w.data), sum(fr.samples for fr in found) * channels * 2)
        self.assertEqual(w.data, mp3.madplay(src, self.tmp))
        return w

    def test_layer3_rates_and_channels(self):
        mp3.require("lame")
        cases = [
            # rate, channels, kbit/s, seconds, loud
            (44100, 2, 128, 1.0, False),
            (48000, 2, 192, 0.7, True),
            (32000, 1, 64, 0.8, False),
            (22050, 1, 32, 1.0, True),
            (24000, 2, 64, 0.6, False),
            (16000, 1, 24, 0.8, False),
            (11025, 2, 32, 0.8, False),
            (8000, 1, 8, 1.5, False),
        ]
        for rate, channels, kbps, seconds, loud in cases:
            with self.subTest(rate=rate, channels=channels):
                name = "l3_%d_%d" % (rate, channels)
                src = mp3.lame(self.tmp, name, mp3.pcm(rate, channels, seconds, loud),
                               rate, channels, kbps)
                self.check_file(src, channels, rate, 3)

    def test_layer2(self):
        mp3.require("twolame")
        cases = [
            (48000, 2, 192, ()),
            (44100, 1, 96, ("-p",)),          # with CRC protection
            (32000, 2, 128, ()),
            (16000, 1, 32, ()),               # MPEG-2 low sampling rate
            (22050, 2, 64, ("-p",)),
        ]
        for rate, channels, kbps, extra in cases:
            with self.subTest(rate=rate, channels=channels, extra=extra):
                name = "l2_%d_%d" % (rate, channels)
                src = mp3.twolame(self.tmp, name, mp3.pcm(rate, channels, 0.7, True),
                                  rate, channels, kbps, extra)
                self.check_file(src, channels, rate, 2)

    def test_layer2_free_format(self):
        mp3.require("twolame")
        src = mp3.twolame(self.tmp, "free", mp3.pcm(48000, 2, 0.6), 48000, 2, 200,
                          ("--freeformat",))
        w = self.convert(src)
        self.check_header(w, 2, 48000)
        self.assertGreater(len(w.data), 0)
        self.assertEqual(w.data, mp3.madplay(src, self.tmp))

    def test_layer1(self):
        for channels in (1, 2):
            with self.subTest(channels=channels):
                src = self.write("l1_%d.mp1" % channels, mp3.layer1(20, channels))
                w = self.check_file(src, channels, 44100, 1)
                self.assertNotEqual(w.data, bytes(len(w.data)))

    def test_encoder_tag_frame_is_left_out(self):
        # lame puts a frame with a Xing (VBR) or Info (CBR) tag in front of
        # the audio; to libmad it is a valid frame of silence. madplay drops
        # it, and so must mp3towav: every other frame, and nothing else.
        mp3.require("lame")
        cases = [
            # rate, channels, kbit/s (the least with -V), lame options, tag
            (44100, 2, 128, (), b"Info"),
            (44100, 2, 32, ("-V", "4"), b"Xing"),
            (44100, 1, 32, ("-V", "2"), b"Xing"),    # MPEG-1 mono side information
            (48000, 2, 160, ("-p",), b"Info"),       # with a CRC, which the tag ignores
            (22050, 2, 64, (), b"Info"),             # MPEG-2
            (22050, 1, 8, ("-V", "5"), b"Xing"),     # MPEG-2 mono
            (8000, 1, 32, (), b"Info"),              # MPEG-2.5
        ]
        for rate, channels, kbps, options, tag in cases:
            with self.subTest(rate=rate, channels=channels, options=options):
                name = "tag_%d_%d_%d%s" % (rate, channels, kbps, "".join(options))
                src = mp3.lame(self.tmp, name, mp3.pcm(rate, channels, 0.8), rate, channels,
                               kbps, extra=options)
                with open(src, "rb") as f:
                    data = f.read()
                found = mp3.audio_frames(data)
                first = data[found[0].offset:found[0].offset + found[0].size]
                self.assertIn(tag, first)
                w = self.convert(src)
                self.check_header(w, channels, rate)
                per_frame = found[0].samples * channels * 2
                self.assertEqual(len(w.data), (len(found) - 1) * per_frame)
                self.assertEqual(w.data, mp3.madplay(src, self.tmp))

    def test_garbage_between_frames_is_skipped(self):
        mp3.require("lame", "twolame")
        sources = [
            mp3.lame(self.tmp, "g3", mp3.pcm(44100, 2, 1.0), 44100, 2, 128),
            mp3.twolame(self.tmp, "g2", mp3.pcm(32000, 1, 1.0), 32000, 1, 64),
        ]
        junk = [b"\x00" * 50, b"GARBAGE!" * 10, b"\xff\xfb" + b"\x11" * 30, b"\x55" * 3]
        for src in sources:
            with self.subTest(src=os.path.basename(src)):
                with open(src, "rb") as f:
                    data = f.read()
                found = mp3.frames(data)
                damaged = bytearray(junk[0])
                for i, fr in enumerate(found):
                    damaged += data[fr.offset:fr.offset + fr.size]
                    if i % 7 == 3:
                        damaged += junk[(i // 7) % len(junk)]
                bad = self.write(os.path.basename(src) + ".junk", bytes(damaged))
                w = self.convert(bad)
                self.check_header(w, found[0].channels, found[0].rate)
                # The frames next to the garbage may be lost (a layer III
                # frame whose bit reservoir was cut is dropped), the rest
                # survive.
                per_frame = found[0].samples * found[0].channels * 2
                cuts = sum(1 for i in range(len(found)) if i % 7 == 3)
                self.assertGreaterEqual(len(w.data), per_frame * (len(found) - 2 * cuts))
                self.assertEqual(w.data, mp3.madplay(bad, self.tmp))

    def test_format_change_takes_the_last_frames_format(self):
        mp3.require("lame")
        first = mp3.lame(self.tmp, "a", mp3.pcm(44100, 2, 0.5), 44100, 2, 128)
        second = mp3.lame(self.tmp, "b", mp3.pcm(22050, 1, 0.5), 22050, 1, 32)
        parts = [self.convert(first).data, self.convert(second).data]
        with open(first, "rb") as f1, open(second, "rb") as f2:
            both = self.write("both.mp3", f1.read() + f2.read())
        w = self.convert(both)
        self.check_header(w, 1, 22050)
        self.assertEqual(w.data, parts[0] + parts[1])


# False frame headers planted in cover art: with a free bit rate, libmad
# measures the frame up to the next header of the same layer and sample
# rate, which lies in the real audio, and loses the frames in between.
FREE_LAYER1 = b"\xff\xff\x08\x44"       # MPEG-1 layer I, 32 kHz, free bit rate
FREE_LAYER1_CRC = b"\xff\xfe\x0a\xfb"   # the same with a CRC, padded
FREE_LAYER2 = b"\xff\xfd\x00\x44"       # MPEG-1 layer II, 44.1 kHz, CRC, free bit rate

FRAME_BYTES = 1152 * 2 * 2              # one frame of 44.1 kHz stereo


class Id3v2TagTest(ConvertingTest):
    """Files with ID3v2 tags in front of the audio, most of them holding
    cover art. The samples must be madplay's: every frame but lame's Info
    frame, which holds no audio."""

    @classmethod
    def setUpClass(cls):
        cls.pcm = mp3.pcm(44100, 2, 2.0)

    def setUp(self):
        super().setUp()
        mp3.require("lame", "madplay")

    def lame(self, name, art=None):
        """2 s of stereo at 192 kbit/s, with lame's Info frame, and with the
        art in lame's own ID3v2.3 tag when given."""
        extra = ()
        if art is not None:
            extra = ("--ti", self.write(name + ".png", art))
        path = mp3.lame(self.tmp, name, self.pcm, 44100, 2, 192, extra=extra)
        with open(path, "rb") as f:
            return f.read()

    def check(self, name, data):
        """Every frame behind the tags is decoded, and decoded as madplay
        decodes it."""
        src = self.write(name, data)
        w = self.convert(src)
        self.assertEqual((w.channels, w.sample_rate, w.data_size), (2, 44100, len(w.data)))
        self.assertEqual(len(w.data), (len(mp3.audio_frames(data)) - 1) * FRAME_BYTES)
        self.assertEqual(w.data, mp3.madplay(src, self.tmp))

    def check_art_bites(self, name, data, tag_at=0):
        """The tag at tag_at, made no tag by a changed magic, costs audio when
        it reaches the decoder: the art really holds a false frame header."""
        spoiled = data[:tag_at] + b"X" + data[tag_at + 1:]
        w = self.convert(self.write(name + ".spoiled", spoiled))
        self.assertLess(len(w.data), len(mp3.audio_frames(data)) * FRAME_BYTES)

    def test_cover_art_of_several_seeds_and_sizes(self):
        for seed, size in [(1, 1000), (2, 8000), (3, 30000), (4, 120000), (5, 120000),
                           (6, 250000)]:
            with self.subTest(seed=seed, size=size):
                name = "art_%d_%d" % (seed, size)
                self.check(name + ".mp3", self.lame(name, mp3.cover_art(size, seed)))

    def test_false_frame_header_in_the_art(self):
        for seed, header, from_end in [(1, FREE_LAYER1, 100), (2, FREE_LAYER2, 100),
                                       (3, FREE_LAYER1_CRC, 2000), (4, FREE_LAYER1, 4)]:
            with self.subTest(seed=seed, header=header.hex(), from_end=from_end):
                name = "false_%d" % seed
                data = self.lame(name, mp3.cover_art(20000, seed, header, from_end))
                self.check_art_bites(name, data)
                self.check(name + ".mp3", data)

    def test_tag_versions_footer_and_two_tags(self):
        plain = self.lame("plain")
        art = mp3.cover_art(20000, 7, FREE_LAYER2, 100)
        lame_tagged = self.lame("lame_tagged", art)
        first = mp3.id3v2_tag(4, mp3.cover_art(5000, 8), footer=True)
        bare = mp3.id3v2_tag(3, b"")
        cases = [
            # name, data, offset of the tag whose art has the false header
            ("v2.3", mp3.id3v2_tag(3, art) + plain, 0),
            ("v2.4", mp3.id3v2_tag(4, art) + plain, 0),
            ("v2.4 with footer", mp3.id3v2_tag(4, art, footer=True) + plain, 0),
            # The second tag is found only behind the first one's footer.
            ("two tags", first + lame_tagged, len(first)),
            ("three tags", bare + first + lame_tagged, len(bare) + len(first)),
        ]
        for name, data, tag_at in cases:
            with self.subTest(name=name):
                self.check_art_bites(name, data, tag_at)
                self.check(name + ".mp3", data)

    def test_invalid_tag_header_is_left_to_the_decoder(self):
        # Were these headers taken as tags, their sizes would cover the start
        # of the audio or all of it.
        plain = self.lame("plain")
        cases = [
            ("size byte 1 high bit", b"\x03\x00\x00" + b"\x80\x00\x20\x00"),
            ("size byte 2 high bit", b"\x03\x00\x00" + b"\x00\x80\x00\x00"),
            ("size byte 3 high bit", b"\x04\x00\x00" + b"\x00\x00\x80\x00"),
            ("size byte 4 high bit", b"\x03\x00\x00" + b"\x00\x00\x20\x80"),
            ("version 0xFF", b"\xff\x00\x00" + b"\x00\x00\x20\x00"),
            ("revision 0xFF", b"\x04\xff\x00" + b"\x00\x00\x20\x00"),
        ]
        for name, rest in cases:
            with self.subTest(name=name):
                src = self.write("invalid.mp3", b"ID3" + rest + plain)
                w = self.convert(src)
                self.assertEqual(len(w.data), (len(mp3.audio_frames(plain)) - 1) * FRAME_BYTES)
                self.assertEqual(w.data, mp3.madplay(src, self.tmp))

    def test_cut_off_tag_leaves_nothing_to_decode(self):
        # The art holds real frames, which a decoder given the tag's bytes
        # would turn into sound. A tag cut off by the end of the file (or
        # claiming more bytes than the file has) is all there is: nothing is
        # decoded, as madplay decodes nothing, and no WAV file is made.
        plain = self.lame("plain")
        found = mp3.frames(plain)
        planted = plain[found[1].offset:found[9].offset]
        data = self.lame("cut", mp3.cover_art(20000, 11, planted, 12000))
        size = mp3.id3v2_size(data)
        claims_more = bytearray(data)
        claims_more[6:10] = mp3.syncsafe(len(data))
        cases = [("header cut short", data[:7]), ("cut in the art", data[:4000]),
                 ("cut one byte short", data[:size - 1]),
                 ("size past the end", bytes(claims_more))]
        for name, cut in cases:
            with self.subTest(name=name):
                src = self.write("cut.mp3", cut)
                r = pelkotest.run(MP3TOWAV, [src, self.path("cut.wav")])
                self.assertEqual((r.status, r.stdout, r.stderr), (1, "", NO_FRAMES))
                self.assertFalse(os.path.exists(self.path("cut.wav")))
                self.assertEqual(mp3.madplay(src, self.tmp), b"")
        spoiled = self.convert(self.write("spoiled.mp3", b"X" + data[1:size - 1]))
        self.assertGreater(len(spoiled.data), 0)


def run_to_file(args, path, stderr_too=False):
    """Runs mp3towav with standard output written to the file at path (and
    standard error too, as 2>&1 does); returns the status and what went to
    standard error otherwise."""
    with open(path, "wb") as f:
        proc = subprocess.run([MP3TOWAV] + args, stdout=f,
                              stderr=subprocess.STDOUT if stderr_too else subprocess.PIPE)
    return proc.returncode, proc.stderr


class StandardStreamsTest(pelkotest.TempDirTest):
    """Standard input as the input, standard output as the output file."""

    def setUp(self):
        super().setUp()
        mp3.require("lame")
        # 80 KB, more than the first guess of the input buffer for a pipe.
        self.src = mp3.lame(self.tmp, "src", mp3.pcm(44100, 2, 2.0), 44100, 2, 320)
        self.reference = self.path("reference.wav")
        r = pelkotest.run(MP3TOWAV, [self.src, self.reference])
        self.assertEqual(r.status, 0, r)
        with open(self.reference, "rb") as f:
            self.wav = f.read()
        self.assertEqual(r.stdout, done_line(len(self.wav) - 44))

    def test_input_from_a_pipe(self):
        with open(self.src, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 65536)
        for name, stdin in [("whole file", data), ("a few frames", data[:3000])]:
            with self.subTest(name=name):
                out = self.path("piped.wav")
                r = pelkotest.run(MP3TOWAV, ["/dev/stdin", out], stdin=stdin)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stderr, "")
                by_name = self.write("part.mp3", stdin)
                expected = self.path("part.wav")
                self.assertEqual(pelkotest.run(MP3TOWAV, [by_name, expected]).status, 0)
                with open(out, "rb") as f, open(expected, "rb") as g:
                    got = f.read()
                    self.assertEqual(got, g.read())
                self.assertEqual(r.stdout, done_line(len(got) - 44))
        r = pelkotest.run(MP3TOWAV, ["/dev/stdin", self.path("none.wav")], stdin=b"")
        self.assertEqual((r.status, r.stdout, r.stderr), (1, "", NO_FRAMES))
        self.assertFalse(os.path.exists(self.path("none.wav")))

    def test_output_that_is_standard_output(self):
        if not os.path.exists("/dev/stdout"):
            self.skipTest("/dev/stdout not available")
        out = self.path("out.wav")
        for name in ("/dev/stdout", out):
            with self.subTest(output=name):
                status, err = run_to_file([self.src, name], out)
                self.assertEqual(status, 0)
                self.assertEqual(err.decode(), done_line(len(self.wav) - 44))
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), self.wav)
        # Standard error is the output file too: the line has nowhere to go.
        status, _ = run_to_file([self.src, "/dev/stdout"], out, stderr_too=True)
        self.assertEqual(status, 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), self.wav)

    def test_standard_output_elsewhere_keeps_the_line(self):
        # Standard output is another file, or /dev/null along with the output.
        other = self.path("other.txt")
        status, err = run_to_file([self.src, self.path("out.wav")], other)
        self.assertEqual((status, err), (0, b""))
        with open(other) as f:
            self.assertEqual(f.read(), done_line(len(self.wav) - 44))
        with open(os.devnull, "wb") as null:
            proc = subprocess.run([MP3TOWAV, self.src, os.devnull], stdout=null,
                                  stderr=subprocess.PIPE)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))


class ReplacingTest(pelkotest.TempDirTest):
    """A finished WAV file takes the output's name as a whole."""

    def setUp(self):
        super().setUp()
        mp3.require("lame")
        self.src = mp3.lame(self.tmp, "src", mp3.pcm(22050, 1, 0.5), 22050, 1, 32)
        os.mkdir(self.path("out"))
        r = pelkotest.run(MP3TOWAV, [self.src, self.path("out", "reference.wav")])
        self.assertEqual(r.status, 0, r)
        with open(self.path("out", "reference.wav"), "rb") as f:
            self.wav = f.read()
        os.remove(self.path("out", "reference.wav"))

    def convert(self, out, umask=0o022):
        def set_umask():
            os.umask(umask)
        r = pelkotest.run(MP3TOWAV, [self.src, out], preexec_fn=set_umask)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, done_line(len(self.wav) - 44))
        # Nothing but the target in the output's directory.
        self.assertEqual(os.listdir(os.path.dirname(out)), [os.path.basename(out)])

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_new_file_takes_the_umask(self):
        for umask, mode in [(0o022, 0o644), (0o077, 0o600), (0o002, 0o664)]:
            with self.subTest(umask=oct(umask)):
                out = self.path("out", "new.wav")
                self.convert(out, umask)
                self.assertEqual(self.read(out), self.wav)
                self.assertEqual(os.stat(out).st_mode & 0o7777, mode)
                os.remove(out)

    def test_existing_file_is_replaced_with_its_permissions(self):
        out = self.path("out", "old.wav")
        self.write(os.path.join("out", "old.wav"), b"x" * 1000000)
        os.chmod(out, 0o640)
        self.convert(out, umask=0o077)
        self.assertEqual(self.read(out), self.wav)
        self.assertEqual(os.stat(out).st_mode & 0o7777, 0o640)

    def test_symbolic_link_stays_a_link(self):
        os.mkdir(self.path("real"))
        real = self.write(os.path.join("real", "file.wav"), b"old")
        link = self.path("out", "link.wav")
        os.symlink(real, link)
        self.convert(link)
        self.assertEqual(os.readlink(link), real)
        self.assertEqual(self.read(real), self.wav)
        self.assertEqual(os.listdir(self.path("real")), ["file.wav"])

    def test_file_that_cannot_be_written_is_not_replaced(self):
        if os.geteuid() == 0:
            self.skipTest("root may write any file")
        out = self.write(os.path.join("out", "ro.wav"), b"read-only")
        os.chmod(out, 0o444)
        r = pelkotest.run(MP3TOWAV, [self.src, out])
        self.assertEqual((r.status, r.stdout), (1, ""), r)
        self.assertEqual(r.stderr, "Error opening output file: Permission denied\n")
        self.assertEqual(self.read(out), b"read-only")


class WriteFailureTest(pelkotest.TempDirTest):

    def source(self):
        mp3.require("lame")
        return mp3.lame(self.tmp, "src", mp3.pcm(44100, 2, 1.0), 44100, 2, 128)

    def check_failure(self, r, text):
        self.assertEqual(r.status, 1, r)
        self.assertEqual(r.stderr, "Error writing output file: %s\n" % text)
        self.assertNotIn("Done.", r.stdout)

    def test_full_disk(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("/dev/full not available")
        r = pelkotest.run(MP3TOWAV, [self.source(), "/dev/full"])
        self.check_failure(r, "No space left on device")

    def test_file_size_limit(self):
        src = self.source()
        out = self.path("out.wav")
        limit = 100000

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for existing in (False, True):
            with self.subTest(existing=existing):
                if existing:
                    self.write("out.wav", b"kept")
                before = sorted(os.listdir(self.tmp))
                r = pelkotest.run(MP3TOWAV, [src, out], preexec_fn=limit_file_size)
                self.check_failure(r, "File too large")
                # The partial file is gone; what stood under the name stays.
                self.assertEqual(sorted(os.listdir(self.tmp)), before)
                if existing:
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), b"kept")

    def test_output_that_cannot_seek(self):
        # Standard output is a pipe here: the header could never be put in
        # front of the samples.
        r = pelkotest.run(MP3TOWAV, [self.source(), "/dev/stdout"])
        self.check_failure(r, "Illegal seek")
        self.assertEqual(r.out, b"")


if __name__ == "__main__":
    unittest.main()
