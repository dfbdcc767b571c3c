"""Test-side encoder for the shrink method (ZIP method 1).

Dynamic LZW with 9- to 13-bit codes. The encoder keeps an exact copy of the
decoder's code table (prefix code and last byte per code, free codes, the
partial clear that frees the codes without children among those up to the
last one assigned), so that every code it sends means to the decoder what
it means here. It raises the code size with the escape 256, 1 when a code
needs more bits, and sends the partial clear 256, 2 when no free code is left
above the last one assigned, or every `clear_every` codes when asked to.

A clear frees the codes without children among those from 257 to the last one
assigned; other readers of shrinking free the leaves of the whole table. The
two agree only while no code above the last one assigned is in use, so the
encoder sends a clear only then: a clear asked for by `clear_every` waits
until it holds. The full-table clear always finds it, because the table's top
code 8191 is assigned last and is a leaf when the clear comes, except when the
code that filled the table was sent at once (the string of the previous code
followed by its own first byte): the clear then freed 8191, the next code took
it as its prefix, 8191 came back with a child and survived the next clear, and
from then on every clear stopped short of codes in use. The encoder therefore
never sends the code 8191 in the step that assigns it.

Usage as a program: shrink_encoder.py [--clear-every N] IN OUT
"""
import sys

from implode_encoder import BitWriter  # the same least-significant-bit-first packing

FREE = 0x2000
HAS_CHILD = 0x4000
ESCAPE = 256
SIZE = 8192


def shrink(data, clear_every=None, stats=None):
    if not data:
        return b""
    parent = [ESCAPE] * 256 + [FREE] * (SIZE - 256)
    value = list(range(256)) + [0] * (SIZE - 256)
    # Codes whose string the decoder spells as this encoder means it.
    valid = [True] * 256 + [False] * (SIZE - 256)
    table = {}
    w = BitWriter()
    code_size = 9
    last_assigned = ESCAPE
    sent = 0
    clears = 0
    clear_due = False

    def rebuild():
        table.clear()
        state = {}  # code -> whether its whole prefix chain is intact

        def ok(c):
            path = []
            seen = set()
            while c >= 256 and c not in state:
                if parent[c] == FREE or c in seen or c == ESCAPE:
                    break
                seen.add(c)
                path.append(c)
                c = parent[c] & 0x1FFF
            if c < 256:
                r = True
            elif c in state:
                r = state[c]
            else:
                r = False
                state[c] = False
            for p in path:
                state[p] = r
            return r

        for c in range(ESCAPE + 1, SIZE):
            valid[c] = parent[c] != FREE and ok(c)
            if valid[c]:
                table.setdefault((parent[c] & 0x1FFF, value[c]), c)

    def partial_clear():
        for c in range(ESCAPE + 1, last_assigned + 1):
            p = parent[c] & 0x1FFF
            if p > ESCAPE:
                parent[p] |= HAS_CHILD
        for c in range(ESCAPE + 1, last_assigned + 1):
            if parent[c] & HAS_CHILD:
                parent[c] &= ~HAS_CHILD
            else:
                parent[c] = FREE
        rebuild()

    def clear_agrees():
        # Every code above the last one assigned is free.
        above = parent[last_assigned + 1:]
        return above.count(FREE) == len(above)

    def next_free(start):
        c = start
        while c < SIZE and parent[c] != FREE:
            c += 1
        return c if c < SIZE else None

    w.put(data[0], code_size)
    prev = data[0]
    i = 1
    n = len(data)
    while i < n:
        free_code = next_free(last_assigned + 1)
        if clear_every and sent and sent % clear_every == 0:
            clear_due = True
        if last_assigned != ESCAPE and (free_code is None or clear_due) and clear_agrees():
            clear_due = False
            w.put(ESCAPE, code_size)
            w.put(2, code_size)
            partial_clear()
            clears += 1
            last_assigned = ESCAPE
            free_code = next_free(ESCAPE + 1)
        if free_code is None:
            raise RuntimeError("no free code left")
        # The code the decoder will add after reading the next code: the
        # previous string followed by the next string's first byte.
        key = (prev, data[i])
        pending = valid[prev] and key not in table
        if pending:
            valid[free_code] = True
            if free_code != SIZE - 1:
                table[key] = free_code
        code = data[i]
        j = i + 1
        while j < n:
            nxt = table.get((code, data[j]))
            if nxt is None:
                break
            code = nxt
            j += 1
        while code >= (1 << code_size):
            w.put(ESCAPE, code_size)
            w.put(1, code_size)
            code_size += 1
        w.put(code, code_size)
        sent += 1
        parent[free_code] = prev
        value[free_code] = data[i]
        last_assigned = free_code
        if pending:
            table[key] = free_code
        else:
            valid[free_code] = False
        prev = code
        i = j
    if stats is not None:
        stats.update(code_size=code_size, clears=clears, codes=sent)
    return w.finish()


def main(argv):
    clear_every = None
    if "--clear-every" in argv:
        clear_every = int(argv[argv.index("--clear-every") + 1])
    files = [a for a in argv if not a.startswith("--") and not a.isdigit()]
    data = open(files[0], "rb").read()
    open(files[1], "wb").write(shrink(data, clear_every))


if __name__ == "__main__":
    main(sys.argv[1:])
