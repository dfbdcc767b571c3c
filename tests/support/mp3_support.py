"""Helpers for the mp3towav end-to-end tests: generated PCM, MPEG files made
with lame and twolame (or written here, for layer I), an MPEG frame walker,
ID3v2 tags and cover art, a WAV reader, and madplay as the reference
decoder."""

import math
import os
import random
import shutil
import struct
import subprocess
import unittest


def require(*tools):
    """Skips the test when one of the external tools is not installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            raise unittest.SkipTest("%s not installed" % tool)


# ---------------------------------------------------------------------------
# PCM

def pcm(rate, channels, seconds, loud=False, seed=1):
    """Signed 16-bit little-endian interleaved PCM: a few changing tones plus
    noise, so that the encoder has real work to do. loud drives the signal
    to full scale, so that decoded samples overshoot and must be clipped."""
    count = int(rate * seconds)
    amp = 32767 if loud else 9000
    state = seed
    out = bytearray(count * channels * 2)
    pos = 0
    w = 2 * math.pi / rate
    for i in range(count):
        f = 220.0 * (1 + (i * 4 // rate) % 5)
        for c in range(channels):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = ((state >> 16) & 0x7FF) - 1024
            v = amp * math.sin(w * f * (c + 1) * i)
            if loud:
                v = amp if v > 0 else -amp   # a square wave rings past 1.0
            v = int(v * 0.9) + noise
            v = max(-32768, min(32767, v))
            struct.pack_into("<h", out, pos, v)
            pos += 2
    return bytes(out)


# ---------------------------------------------------------------------------
# Encoders

def lame(workdir, name, data, rate, channels, bitrate, extra=("-t",)):
    """Encodes raw PCM with lame; -t (no Xing/Info frame) unless extra says
    otherwise. Returns the path of the MP3 file."""
    raw = os.path.join(workdir, name + ".raw")
    out = os.path.join(workdir, name + ".mp3")
    with open(raw, "wb") as f:
        f.write(data)
    mode = "m" if channels == 1 else "j"
    khz = "%g" % (rate / 1000.0)
    cmd = ["lame", "--quiet", "-r", "-s", khz, "--bitwidth", "16", "--signed",
           "--little-endian", "-m", mode, "-b", str(bitrate), "--resample", khz]
    cmd += list(extra) + [raw, out]
    subprocess.run(cmd, check=True, capture_output=True)
    return out


def twolame(workdir, name, data, rate, channels, bitrate, extra=()):
    """Encodes raw PCM as MPEG layer II with twolame."""
    raw = os.path.join(workdir, name + ".raw")
    out = os.path.join(workdir, name + ".mp2")
    with open(raw, "wb") as f:
        f.write(data)
    mode = "m" if channels == 1 else "s"
    cmd = ["twolame", "--quiet", "-r", "-s", str(rate), "-N", str(channels),
           "-m", mode, "-b", str(bitrate)] + list(extra) + [raw, out]
    subprocess.run(cmd, check=True, capture_output=True)
    return out


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def bytes(self, size):
        bits = self.bits + [0] * (size * 8 - len(self.bits))
        assert len(bits) == size * 8
        return bytes(int("".join(map(str, bits[i:i + 8])), 2)
                     for i in range(0, len(bits), 8))


def layer1(frames, channels, seed=7):
    """An MPEG-1 layer I stream, 44.1 kHz, 192 kbit/s, written bit by bit:
    the lowest four subbands carry pseudo-random 4-bit samples."""
    size = 208                          # (12 * 192000 // 44100) * 4
    mode = 3 if channels == 1 else 0    # single channel or stereo
    header = bytes([0xFF, 0xFF, 0x60, mode << 6])
    state = seed
    stream = bytearray()
    for _ in range(frames):
        w = BitWriter()
        alloc = [3 if sb < 4 else 0 for sb in range(32)]
        for sb in range(32):
            for _c in range(channels):
                w.put(alloc[sb], 4)
        for sb in range(32):
            for _c in range(channels):
                if alloc[sb]:
                    state = (state * 69069 + 1) & 0xFFFFFFFF
                    w.put(2 + (state >> 16) % 20, 6)
        for _s in range(12):
            for sb in range(32):
                for _c in range(channels):
                    if alloc[sb]:
                        state = (state * 69069 + 1) & 0xFFFFFFFF
                        w.put((state >> 16) % 15, alloc[sb] + 1)
        stream += header + w.bytes(size - 4)
    return bytes(stream)


# ---------------------------------------------------------------------------
# MPEG frame walker

_BITRATES = {
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (2, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (2, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
_BITRATES[(2, 3)] = _BITRATES[(2, 2)]
_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


class Frame:
    def __init__(self, offset, size, layer, rate, channels, samples):
        self.offset, self.size = offset, size
        self.layer, self.rate, self.channels, self.samples = layer, rate, channels, samples


def frames(data):
    """Walks a stream that is nothing but back-to-back frames with a fixed
    bitrate index (not free format) and returns them."""
    out = []
    pos = 0
    while pos < len(data):
        b = data[pos:pos + 4]
        if len(b) < 4 or b[0] != 0xFF or (b[1] & 0xE0) != 0xE0:
            raise ValueError("no frame header at %d" % pos)
        version = (b[1] >> 3) & 3
        layer = 4 - ((b[1] >> 1) & 3)
        index = b[2] >> 4
        rate = _RATES[version][(b[2] >> 2) & 3]
        pad = (b[2] >> 1) & 1
        channels = 1 if (b[3] >> 6) == 3 else 2
        lsf = version != 3
        br = _BITRATES[(2 if lsf else 1, layer)][index] * 1000
        if br == 0:
            raise ValueError("free-format frame at %d" % pos)
        if layer == 1:
            size, samples = (12 * br // rate + pad) * 4, 384
        elif layer == 2:
            size, samples = 144 * br // rate + pad, 1152
        else:
            size = (72 if lsf else 144) * br // rate + pad
            samples = 576 if lsf else 1152
        out.append(Frame(pos, size, layer, rate, channels, samples))
        pos += size
    return out


# ---------------------------------------------------------------------------
# ID3v2 tags and cover art

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def cover_art(size, seed, planted=b"", from_end=0):
    """Image data as a tagging tool embeds it: a PNG signature and
    high-entropy bytes, size bytes in all. planted (a false frame header,
    say) is written over the bytes from_end bytes before the end."""
    body = random.Random(seed).randbytes(size - len(PNG_SIGNATURE))
    art = bytearray(PNG_SIGNATURE + body)
    if planted:
        start = size - from_end
        art[start:start + len(planted)] = planted
    return bytes(art[:size])


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3v2_tag(version, art, footer=False, title=b"A title"):
    """An ID3v2.3 or v2.4 tag holding a title and the cover art (last, so
    that the art ends where the tag's frames end), with the footer of v2.4
    on request."""
    def frame(fid, data):
        size = syncsafe(len(data)) if version >= 4 else struct.pack(">I", len(data))
        return fid + size + b"\0\0" + data
    frames = frame(b"TIT2", b"\0" + title) + \
        frame(b"APIC", b"\0image/png\0\x03\0" + art)
    header = b"ID3" + bytes([version, 0, 0x10 if footer else 0]) + syncsafe(len(frames))
    return header + frames + (b"3DI" + header[3:] if footer else b"")


def id3v2_size(data, pos=0):
    """Size of the ID3v2 tag at data[pos], footer included."""
    h = data[pos:pos + 10]
    assert h[:3] == b"ID3", h
    return 10 + ((h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9]) + \
        (10 if h[5] & 0x10 else 0)


def audio_frames(data):
    """The frames of a lame file behind its ID3v2 tags and before its
    ID3v1 tag."""
    pos = 0
    while data[pos:pos + 3] == b"ID3":
        pos += id3v2_size(data, pos)
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    return frames(data[pos:end])


# ---------------------------------------------------------------------------
# WAV files

class Wav:
    def __init__(self, raw):
        self.raw = raw
        (self.riff, self.chunk_size, self.wave, self.fmt_id, self.fmt_size,
         self.audio_format, self.channels, self.sample_rate, self.byte_rate,
         self.block_align, self.bits, self.data_id, self.data_size) = \
            struct.unpack("<4sI4s4sIHHIIHH4sI", raw[:44])
        self.data = raw[44:]


def read_wav(path):
    with open(path, "rb") as f:
        return Wav(f.read())


def wav_data(raw):
    """The samples of any RIFF WAVE file, found by walking its chunks."""
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos = 12
    while pos + 8 <= len(raw):
        cid, size = struct.unpack("<4sI", raw[pos:pos + 8])
        if cid == b"data":
            return raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def madplay(mp3, workdir):
    """The samples madplay decodes from a file, without dither."""
    out = os.path.join(workdir, os.path.basename(mp3) + ".madplay.wav")
    subprocess.run(["madplay", "-Q", "-d", "-o", "wav:" + out, mp3], check=True,
                   capture_output=True)
    with open(out, "rb") as f:
        return wav_data(f.read())
