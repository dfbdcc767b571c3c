"""One thread and many: every mode that works on the members' data (-t, -tq,
-p, -c, extraction into a new tree and over an existing one) gives the same
standard output, standard error, exit status and written tree with
PELKO_THREADS=1 as with PELKO_THREADS=8, on archives of many members, damaged
and skipped members, encrypted members, links, prompts answered from standard
input and writes that fail.

Both runs of a case take place in the same directory (the first run's tree
is moved aside before the second), so that every path the program prints is
the same in both. Each tree is made afresh by the case's setup before each
run; its files carry set times, so a time the run did not set is one taken
while the run went on, and only that fact is compared."""

import hashlib
import io
import os
import random
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile
import zlib

from pelkotest import Member, TempDirTest, build_zip, dos_datetime, pelko
from extract_support import encrypted_compressed, file_size_limit

FILE = 0o100644 << 16
EXEC = 0o100755 << 16
DIR = (0o040755 << 16) | 0x10
LINK = 0o120777 << 16
UMASK = 0o022

# Times of the existing files, before and after every member's date.
OLDER = 1262304000   # 2010-01-01
NEWER = 1893456000   # 2030-01-01


def text(rng, size):
    words = [b"member", b"thread", b"archive", b"order", b"data", b"window", b"\n"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def binary(rng, size):
    # Short runs among noise, so that deflate finds some matches.
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randrange(1, 64)) * rng.randrange(1, 4)
    return bytes(out[:size])


def deflated(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def encrypted(name, data, password, method=0, seed=1):
    crc = zlib.crc32(data) & 0xFFFFFFFF
    body = deflated(data) if method == 8 else data
    enc = encrypted_compressed(password, body, crc >> 24, seed=seed)
    return Member(name, data, method=method, compressed=enc, flags=1, crc=crc,
                  csize=len(enc), usize=len(data), datetime=dos_datetime(2021, 3, 4, 5, 6, 8))


def when(i):
    return dos_datetime(2015 + i % 8, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (2 * i) % 60)


# ---------------------------------------------------------------------------
# The archives

def many_members():
    """60 members from 0 bytes to 300 KiB, stored and deflated, text and
    binary, in and out of directories, with directory members among them."""
    rng = random.Random(22)
    sizes = [0, 1, 2, 100, 4095, 4096, 4097, 65535, 65536, 65537, 300 * 1024]
    members = []
    for i in range(60):
        if i % 13 == 5:
            members.append(Member("dir%d/" % (i % 3), external_attr=DIR, datetime=when(i)))
            continue
        size = sizes[i % len(sizes)] if i % 4 else rng.randrange(0, 200000)
        data = text(rng, size) if i % 3 else binary(rng, size)
        name = ("dir%d/sub/f%02d.txt" if i % 3 else "dir%d/f%02d.bin") % (i % 3, i) \
            if i % 5 else "top%02d" % i
        members.append(Member(name, data, method=8 if i % 2 else 0, datetime=when(i),
                              external_attr=EXEC if i % 7 == 0 else FILE))
    return build_zip(members)


def damaged_members():
    """Good members among a bad CRC, corrupt and cut deflate data, a local
    header that disagrees with its entry, offsets that point into data and
    past the end."""
    rng = random.Random(23)
    good = [text(rng, 20000 + 5000 * i) for i in range(8)]
    stream = deflated(good[0])
    corrupt = bytearray(stream)
    corrupt[len(corrupt) // 3:len(corrupt) // 3 + 40] = rng.randbytes(40)
    members = [
        Member("good0", good[0], method=8),
        Member("bad_crc", good[1], method=8, crc=0x12345678),
        Member("good1", good[2]),
        Member("corrupt", good[0], method=8, compressed=bytes(corrupt)),
        Member("good2", good[3], method=8),
        Member("cut", good[4], method=8, compressed=deflated(good[4])[:3000]),
        Member("good3", good[5], method=8),
        Member("local_disagrees", b"abc" * 1000, local={"method": 3}),
        Member("good4", good[6]),
        Member("offset_into_data", b"x" * 5000, offset=40),
        Member("good5", good[7], method=8),
        Member("offset_past_end", b"y" * 5000, offset=0x7FFFFFF0),
        Member("good6", good[1], method=8),
    ]
    return build_zip(members)


def skipped_members():
    """Members skipped for their method and their version among good ones,
    named so that include and exclude patterns select some of them."""
    rng = random.Random(24)
    members = []
    for i in range(24):
        data = text(rng, 1000 * i + 7)
        name = ("keep/%02d.txt", "drop/%02d.txt", "keep/x%02d.log", "other%02d")[(i // 3) % 4] % i
        if i % 6 == 1:
            members.append(Member(name, data, method=7, compressed=b"\x00" * 40, csize=40))
        elif i % 6 == 3:
            members.append(Member(name, data, method=8, version_needed=99))
        else:
            members.append(Member(name, data, method=8 if i % 2 else 0))
    return build_zip(members)


def encrypted_members():
    """Traditionally encrypted members under two passwords, stored and
    deflated, among plain ones."""
    rng = random.Random(25)
    members = []
    for i in range(16):
        data = text(rng, 3000 * i + 11) if i % 2 else binary(rng, 2000 * i + 5)
        name = "enc%02d" % i
        if i % 4 == 3:
            members.append(Member(name, data, method=8))
        else:
            password = b"right" if i % 3 else b"other"
            members.append(encrypted(name, data, password, method=8 if i % 2 else 0, seed=i))
    return build_zip(members)


def prompt_members():
    """Members for the replace prompt and the -n, -o, -u and -f choices; the
    setup below puts older and newer files under most of their names."""
    rng = random.Random(26)
    members = [Member("p%02d" % i, text(rng, 5000 * i + 3), method=8 if i % 2 else 0,
                      datetime=dos_datetime(2020, 6, 1 + i)) for i in range(12)]
    members.insert(6, Member("sub/", external_attr=DIR))
    members.insert(7, Member("sub/inner", b"inner data\n" * 500, method=8))
    return build_zip(members)


def duplicate_names():
    """A large member that keeps a worker busy, then small members that the
    main thread works on itself, some under the same name (one in another
    case, one as a directory of another member's path), a member inside a
    name that an earlier member took as a file, and large ones among them."""
    rng = random.Random(27)
    return build_zip([
        Member("big", binary(rng, 3 << 20), method=8),
        Member("dup", b"first\n" * 10),
        Member("other", b"other\n"),
        Member("dup", b"second\n" * 10),
        Member("Dup", b"third\n", method=8),
        Member("bigdup", text(rng, 1 << 20), method=8),
        Member("bigdup", text(rng, 300000), method=8),
        Member("file", b"a file\n"),
        Member("file/inside", b"in a file\n"),
        Member("dup", b"fourth\n"),
        Member("../dup", b"above\n"),
        Member("./sub/../dup", b"beside\n"),
        # A C1 control that the mapping drops: the same name once mapped.
        Member("na\u0085me", b"mapped\n", flags=0x800),
        Member("name", b"plain\n"),
    ])


def dotdot_names():
    """For -: (path components ".." allowed): a member whose path steps up
    onto the name of an earlier one, behind a large member."""
    rng = random.Random(29)
    return build_zip([Member("big", binary(rng, 3 << 20), method=8),
                      Member("dup", b"first\n"), Member("sub/", external_attr=DIR),
                      Member("sub/../dup", b"second\n"), Member("sub/x/../../dup", b"third\n")])


def existing_tree(root):
    """Older files under the even names, newer under the odd, none under
    p10 and p11, and an older sub/inner."""
    for i in range(10):
        p = os.path.join(root, "p%02d" % i)
        with open(p, "wb") as f:
            f.write(b"existing %d\n" % i)
        t = OLDER if i % 2 == 0 else NEWER
        os.utime(p, (t, t))
    os.makedirs(os.path.join(root, "sub"))
    p = os.path.join(root, "sub", "inner")
    with open(p, "wb") as f:
        f.write(b"existing inner\n")
    os.utime(p, (OLDER, OLDER))


def big_members(rng=None):
    """Members larger than the output held at once for -p, each followed
    by small ones, then a file far beyond the limit of the failing-write
    cases."""
    rng = random.Random(27)
    members = []
    for i in range(5):
        size = (3 << 20) + 1000 * i
        data = text(rng, size) if i % 2 else binary(rng, size)
        members.append(Member("big%d" % i, data, method=8 if i != 2 else 0))
        members.append(Member("small%d" % i, b"small %d\n" % i))
    return build_zip(members)


def write_fault_members():
    """Small members before and after two members larger than the file-size
    limit of the failing cases; after each, members in new directories (and
    a directory member with its date), which a run stopped at the failing
    member never makes."""
    rng = random.Random(28)
    members = [Member("a%02d" % i, text(rng, 2000 * i + 1), method=8) for i in range(6)]
    members.insert(2, Member("large1", binary(rng, 200000), method=8))
    members[3:3] = [Member("new1/", external_attr=DIR, datetime=when(3)),
                    Member("new1/deep/x", text(rng, 3000), method=8),
                    Member("new1/y", text(rng, 10))]
    members.insert(8, Member("large2", text(rng, 300000)))
    members.append(Member("new2/sub/z", text(rng, 5000), method=8))
    return build_zip(members)


def method_members():
    """Members above the size that the main thread works on itself, in every
    method Python's zipfile writes (stored, deflated, bzip2, LZMA), text and
    binary, one of them damaged in the middle of its data; a build without a
    method's library skips its members alike at any thread count."""
    rng = random.Random(31)
    buffer = io.BytesIO()
    methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
    with zipfile.ZipFile(buffer, "w") as z:
        for i in range(12):
            info = getattr(zipfile, "Zip" "Info")("m%02d.%s" % (i, "txt" if i % 2 else "bin"),
                                                  (2019, 1 + i, 2, 3, 4, 6))
            info.create_system = 3
            info.external_attr = FILE
            info.compress_type = methods[i % 4]
            size = 70000 + 40000 * i
            z.writestr(info, text(rng, size) if i % 2 else binary(rng, size))
    data = bytearray(buffer.getvalue())
    # The seventh member (bzip2) damaged halfway into its data.
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        damaged = z.infolist()[6]
    at = damaged.header_offset + 30 + len(damaged.filename) + damaged.compress_size // 2
    data[at:at + 16] = bytes(16)
    return bytes(data)


def big_encrypted_members():
    """Traditionally encrypted members above the main thread's size, stored
    and deflated, under two passwords."""
    rng = random.Random(32)
    return build_zip([encrypted("secret%d" % i, text(rng, 90000 + 30000 * i),
                                b"right" if i % 3 else b"other", method=8 if i % 2 else 0,
                                seed=i + 5)
                      for i in range(6)])


def seven_zip_members(options, password=None):
    """An archive that 7zz writes with the given method options (Deflate64,
    WinZip AES), of members above the main thread's size; None without 7zz."""
    if not shutil.which("7zz"):
        return None
    rng = random.Random(33)
    with tempfile.TemporaryDirectory() as work:
        for i in range(6):
            with open(os.path.join(work, "f%d" % i), "wb") as f:
                f.write(text(rng, 100000 + 50000 * i) if i % 2 else binary(rng, 120000))
            os.utime(os.path.join(work, "f%d" % i), (OLDER, OLDER + i * 86400))
        args = ["7zz", "a", "-tzip", "-bd", "-bso0", "-bsp0"] + options
        if password:
            args.append("-p" + password)
        subprocess.run(args + [os.path.join(work, "a.zip")] +
                       [os.path.join(work, "f%d" % i) for i in range(6)], check=True)
        with open(os.path.join(work, "a.zip"), "rb") as f:
            return f.read()


def link_members():
    """A Unix archive of links (inside the tree, dangling, leading out of
    it, to a directory) among files and directories."""
    members = [
        Member("lib/", external_attr=DIR),
        Member("lib/libfoo.so.1", b"\x7fELF" + b"library" * 3000, method=8),
        Member("lib/libfoo.so", b"libfoo.so.1", external_attr=LINK),
        Member("lib/libfoo.so.0", b"./libfoo.so.1", external_attr=LINK),
        Member("readme", b"read me\n" * 200, method=8),
        Member("dangling", b"no/such/file", external_attr=LINK),
        Member("outside", b"../../etc/passwd", external_attr=LINK),
        Member("libdir", b"lib", external_attr=LINK),
        Member("a/b/c", b"../../lib", external_attr=LINK),
        Member("a/notes", b"notes " * 3000, method=8),
        Member("last", b"last\n"),
    ]
    for m in members:
        m.datetime = dos_datetime(2021, 3, 4, 5, 6, 8)
    return build_zip(members)


def existing_files(archive):
    """A setup that puts files, older and newer in turn, under two of every
    three names of the archive's files (read from its central directory),
    and leaves the third name free."""
    end = archive.rindex(b"PK\x05\x06")
    count, offset = struct.unpack("<H4xI", archive[end + 10:end + 20])
    names = []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack("<HHH", archive[offset + 28:offset + 34])
        name = archive[offset + 46:offset + 46 + name_len].decode()
        if not name.endswith("/"):
            names.append(name)
        offset += 46 + name_len + extra_len + comment_len

    def setup(root):
        for i, name in enumerate(names):
            if i % 3 == 2:
                continue
            p = os.path.join(root, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(b"there before: %s\n" % name.encode())
            t = OLDER if i % 2 else NEWER
            os.utime(p, (t, t))
    return setup


# ---------------------------------------------------------------------------
# Comparison

def snapshot(root, started):
    """{relative path: (type, mode bits, time or "new", contents' digest or
    link target)} of everything below root, root itself included."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        entries = dirnames + filenames
        if dirpath == root:
            entries = entries + [""]
        for name in entries:
            p = os.path.join(dirpath, name) if name else dirpath
            st = os.lstat(p)
            t = st.st_mtime_ns if st.st_mtime < started else "new"
            if stat.S_ISLNK(st.st_mode):
                what = ("link", os.readlink(p))
                mode = None
            elif stat.S_ISDIR(st.st_mode):
                what = ("dir",)
                mode = stat.S_IMODE(st.st_mode)
            else:
                with open(p, "rb") as f:
                    data = f.read()
                what = ("file", len(data), hashlib.sha256(data).hexdigest())
                mode = stat.S_IMODE(st.st_mode)
            out[os.path.relpath(p, root)] = (what, mode, t)
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


class Run:
    def __init__(self, result, tree):
        self.status = result.status
        self.out = result.out
        self.err = result.err
        self.tree = tree


class OneAndManyThreads(TempDirTest):
    maxDiff = None

    def run_case(self, archive, args, setup=None, stdin=b"", limit=None, threads=None):
        """Runs pelko with args in a fresh work directory holding the
        archive as a.zip, after setup(work) made what it finds there;
        returns what it wrote and left."""
        work = self.path("work")
        shutil.rmtree(work, ignore_errors=True)
        os.mkdir(work)
        with open(os.path.join(work, "a.zip"), "wb") as f:
            f.write(archive)
        os.utime(os.path.join(work, "a.zip"), (OLDER, OLDER))
        if setup:
            setup(work)
        os.utime(work, (OLDER, OLDER))
        limit_fn = file_size_limit(limit) if limit is not None else None

        def prepare():
            os.umask(UMASK)
            if limit_fn:
                limit_fn()
        started = time.time() - 1
        r = pelko(*args, cwd=work, stdin=stdin, preexec_fn=prepare,
                  env={"PELKO_THREADS": threads})
        return Run(r, snapshot(work, started))

    def assertSameRuns(self, archive, args, setup=None, stdin=b"", limit=None,
                       threads=("1", "8")):
        """The runs with each count in threads agree in everything."""
        first = self.run_case(archive, args, setup, stdin, limit, threads[0])
        for count in threads[1:]:
            other = self.run_case(archive, args, setup, stdin, limit, count)
            what = "%s with PELKO_THREADS=%s and %s" % (args, threads[0], count)
            self.assertEqual(first.status, other.status, what)
            for name, a, b in (("stdout", first.out, other.out), ("stderr", first.err, other.err)):
                if a != b:
                    at = first_difference(a, b)
                    self.fail("%s: %s differs at byte %d of %d and %d:\n%r\n%r" % (
                        what, name, at, len(a), len(b), a[max(0, at - 200):at + 200],
                        b[max(0, at - 200):at + 200]))
            self.assertEqual(first.tree, other.tree, what)
        return first

    def check_table(self, archive, cases):
        """cases: (arguments, setup, standard input, file-size limit)."""
        for args, setup, stdin, limit in cases:
            with self.subTest(args=args, stdin=stdin):
                self.assertSameRuns(archive, args, setup, stdin, limit)

    def modes(self, setup=None, options=(), patterns=()):
        """Every mode on a.zip: test, quiet test, pipe, pipe with names,
        extraction into a new directory, and over the existing tree that
        setup makes with -n, -o, -uo and -fo."""
        options, patterns = list(options), list(patterns)
        rows = [(["-t"], None), (["-tq"], None), (["-p"], None), (["-c"], None),
                ([], None)]
        rows += [([option], setup) for option in ("-n", "-o", "-uo", "-fo")]
        return [(first + options + ["a.zip"] + patterns + ([] if first else ["-d", "out"]),
                 s, b"", None) for first, s in rows]

    def test_many_members(self):
        archive = many_members()
        self.check_table(archive, self.modes(existing_files(archive)))

    def test_damaged_members(self):
        archive = damaged_members()
        self.check_table(archive, self.modes(existing_files(archive)))

    def test_skipped_members(self):
        archive = skipped_members()
        setup = existing_files(archive)
        self.check_table(archive, self.modes(setup, patterns=["-x", "drop/*"]))
        self.check_table(archive, self.modes(setup, patterns=["keep/*", "other1*", "-x", "*.log"]))

    def test_duplicate_names_wait_for_each_other(self):
        archive = duplicate_names()
        cases = self.modes(None)[4:]
        cases += [(["a.zip"], None, b"y\nn\nr\nrenamed\nA\n", None),
                  (["-n", "a.zip"], None, b"", None), (["-o", "a.zip"], None, b"", None),
                  (["-C", "-n", "a.zip"], None, b"", None)]
        self.check_table(archive, cases)
        self.check_table(dotdot_names(), [([option, "-:", "a.zip"], None, stdin, None)
                                          for option, stdin in (("-n", b""), ("-o", b""),
                                                                ("-a", b"n\ny\n"))])

    def test_every_method_on_the_workers(self):
        archive = method_members()
        setup = existing_files(archive)
        self.check_table(archive, self.modes(setup) + self.modes(None, ["-a"])[2:5])

    def test_big_encrypted_members(self):
        archive = big_encrypted_members()
        self.check_table(archive, self.modes(existing_files(archive), ["-P", "right"]))

    def test_seven_zip_methods(self):
        for options, password in ((["-mm=Deflate64"], None), (["-mem=AES256"], "right")):
            archive = seven_zip_members(options, password)
            if archive is None:
                self.skipTest("7zz is not installed")
            with self.subTest(options=options):
                extra = ["-P", password] if password else []
                self.check_table(archive, self.modes(None, extra)[:5])

    def test_encrypted_members(self):
        archive = encrypted_members()
        setup = existing_files(archive)
        self.check_table(archive, self.modes(setup, ["-P", "right"]))
        self.check_table(archive, self.modes(setup, ["-P", "other"])[:5])

    def test_overwrite_choices_and_the_replace_prompt(self):
        archive = prompt_members()
        cases = self.modes(existing_tree)[5:]
        for options, answers in (([], b"y\nn\nr\n\nrenamed\ny\nn\nA\n"),
                                 ([], b"n\ny\nN\n"),
                                 ([], b"r\n\nsub/again\ny\nx\nn\ny\ny\nn\nn\ny\nn\ny\n"),
                                 ([], b"y\nn\n"),
                                 (["-u"], b"y\nr\n\nupdated\nn\nA\n"),
                                 (["-f"], b"n\ny\ny\nN\n")):
            cases.append((options + ["a.zip"], existing_tree, answers, None))
        self.check_table(archive, cases)

    def test_failing_writes_and_the_continue_prompt(self):
        archive = write_fault_members()
        self.check_table(archive, [(["a.zip", "-d", "out"], None, answers, 65536)
                                   for answers in (b"y\ny\n", b"y\nn\n", b"n\n", b"")])
        self.check_table(archive, [(["-o", "a.zip"], existing_tree, b"y\n", 65536)])

    def test_pipe_of_large_members(self):
        archive = big_members()
        self.check_table(archive, [(["-p", "a.zip"], None, b"", None),
                                   (["-c", "a.zip", "big[13]", "small*"], None, b"", None),
                                   (["-tq", "a.zip"], None, b"", None)])

    def test_links_among_files(self):
        archive = link_members()
        self.check_table(archive, self.modes(existing_files(archive)))


if __name__ == "__main__":
    unittest.main()
