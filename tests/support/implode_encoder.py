"""Test-side encoder for the implode method (ZIP method 6).

Writes streams that the explode decompressor reads: with a 4 KiB or 8 KiB
dictionary (general-purpose flag bit 1) and two or three trees (flag bit 2,
a literal tree). The trees are Huffman codes over every symbol (all lengths
1 to 16), sent as run-length bit-length lists; codes are the canonical codes
(shorter first, ties by symbol) with their bits complemented. Positions before
the start of the data count as zero bytes, so zero runs at the start use
matches that reach before the output.

Usage as a program: implode_encoder.py [--8k] [--literals] [--chain N] IN OUT
"""
import heapq
import sys


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        self.acc |= (value & ((1 << bits) - 1)) << self.n
        self.n += bits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
            self.acc = 0
            self.n = 0
        return bytes(self.out)


def huffman_lengths(freqs, limit=16):
    """Code lengths (1..limit) for every symbol; the code is complete."""
    freqs = [f + 1 for f in freqs]
    while True:
        heap = [(f, i, (i,)) for i, f in enumerate(freqs)]
        heapq.heapify(heap)
        lengths = [0] * len(freqs)
        serial = len(freqs)
        while len(heap) > 1:
            f1, _, s1 = heapq.heappop(heap)
            f2, _, s2 = heapq.heappop(heap)
            for s in s1 + s2:
                lengths[s] += 1
            heapq.heappush(heap, (f1 + f2, serial, s1 + s2))
            serial += 1
        if max(lengths) <= limit:
            return lengths
        freqs = [f // 2 + 1 for f in freqs]


def canonical_codes(lengths):
    order = sorted(range(len(lengths)), key=lambda s: (lengths[s], s))
    codes = [0] * len(lengths)
    code = 0
    prev_len = lengths[order[0]]
    for s in order:
        code <<= lengths[s] - prev_len
        prev_len = lengths[s]
        codes[s] = code
        code += 1
    return codes


def encode_tree(lengths):
    """The run-length bit-length list of one tree."""
    runs = []
    i = 0
    while i < len(lengths):
        j = i
        while j < len(lengths) and lengths[j] == lengths[i] and j - i < 16:
            j += 1
        runs.append(((j - i - 1) << 4) | (lengths[i] - 1))
        i = j
    return bytes([len(runs) - 1]) + bytes(runs)


class Tree:
    def __init__(self, freqs):
        self.lengths = huffman_lengths(freqs)
        self.codes = canonical_codes(self.lengths)
        # Stream bits: the complemented code, most significant bit first.
        self.stream = []
        for code, n in zip(self.codes, self.lengths):
            v = 0
            for b in range(n):
                bit = 1 - ((code >> (n - 1 - b)) & 1)
                v |= bit << b
            self.stream.append((v, n))

    def write(self, w, symbol):
        v, n = self.stream[symbol]
        w.put(v, n)


def _match_length(buf, a, b, limit):
    n = 0
    while n < limit:
        k = min(64, limit - n)
        if buf[a + n:a + n + k] == buf[b + n:b + n + k]:
            n += k
            continue
        while n < limit and buf[a + n] == buf[b + n]:
            n += 1
        return n
    return limit


def parse(data, dict_size, min_match, max_match, chain=16):
    """Greedy LZ77 parse with hash chains: a list of literals (int) and
    matches (length, distance). The dictionary starts as zero bytes."""
    buf = bytes(dict_size) + data
    start = dict_size
    end = len(buf)
    head = {}
    prev = {}
    tokens = []

    def insert(p):
        key = buf[p:p + 3]
        old = head.get(key)
        if old is not None:
            prev[p] = old
        head[key] = p

    for p in range(0, start):
        insert(p)
    i = start
    while i < end:
        best_len, best_dist = 0, 0
        limit = min(max_match, end - i)
        if limit >= 3:
            cand = head.get(buf[i:i + 3])
            tries = chain
            while cand is not None and tries and i - cand <= dict_size:
                n = _match_length(buf, cand, i, limit)
                if n > best_len:
                    best_len, best_dist = n, i - cand
                    if n == limit:
                        break
                cand = prev.get(cand)
                tries -= 1
        if best_len < 2 <= min(limit, 3) and min_match == 2:
            for d in (1, 2):
                if buf[i - d:i - d + 2] == buf[i:i + 2]:
                    best_len, best_dist = 2, d
                    break
        if best_len >= min_match:
            tokens.append((best_len, best_dist))
            for p in range(i, i + best_len):
                insert(p)
            i += best_len
        else:
            tokens.append(buf[i])
            insert(i)
            i += 1
    return tokens


def implode(data, big_dict=False, literal_tree=False, chain=16, tokens=None):
    """The compressed stream of data. tokens may give the parse directly."""
    dict_size = 8192 if big_dict else 4096
    low_bits = 7 if big_dict else 6
    min_match = 3 if literal_tree else 2
    max_match = min_match + 63 + 255
    if tokens is None:
        tokens = parse(data, dict_size, min_match, max_match, chain)
    lit_freq = [0] * 256
    len_freq = [0] * 64
    dist_freq = [0] * 64
    for t in tokens:
        if isinstance(t, int):
            lit_freq[t] += 1
        else:
            length, dist = t
            len_freq[min(length - min_match, 63)] += 1
            dist_freq[(dist - 1) >> low_bits] += 1
    lit_tree = Tree(lit_freq) if literal_tree else None
    len_tree = Tree(len_freq)
    dist_tree = Tree(dist_freq)
    out = bytearray()
    if lit_tree:
        out += encode_tree(lit_tree.lengths)
    out += encode_tree(len_tree.lengths)
    out += encode_tree(dist_tree.lengths)
    w = BitWriter()
    for t in tokens:
        if isinstance(t, int):
            w.put(1, 1)
            if lit_tree:
                lit_tree.write(w, t)
            else:
                w.put(t, 8)
        else:
            length, dist = t
            w.put(0, 1)
            w.put((dist - 1) & ((1 << low_bits) - 1), low_bits)
            dist_tree.write(w, (dist - 1) >> low_bits)
            code = length - min_match
            if code >= 63:
                len_tree.write(w, 63)
                w.put(code - 63, 8)
            else:
                len_tree.write(w, code)
    return bytes(out) + w.finish()


def flags_for(big_dict, literal_tree):
    return (2 if big_dict else 0) | (4 if literal_tree else 0)


def main(argv):
    big = "--8k" in argv
    lit = "--literals" in argv
    chain = 16
    if "--chain" in argv:
        chain = int(argv[argv.index("--chain") + 1])
    files = [a for a in argv if not a.startswith("--") and not a.isdigit()]
    data = open(files[0], "rb").read()
    open(files[1], "wb").write(implode(data, big, lit, chain))


if __name__ == "__main__":
    main(sys.argv[1:])
