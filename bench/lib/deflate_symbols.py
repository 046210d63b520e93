#!/usr/bin/env python3
"""Counts the symbols of a gzip file's deflate stream: literals, matches and the bytes they cover,
so that a peer's time on it can be set per symbol beside the product decoder's. It follows the
codes only (no output is made); the bytes counted must come to the size the gzip trailer gives.

    bench/lib/deflate_symbols.py FILE.gz
"""
import sys

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
               131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]
CLEN_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def table(lengths):
    """Index: the next maxlen bits, first stream bit lowest; value: symbol << 4 | length."""
    maxlen = max(lengths) or 1
    t = [0] * (1 << maxlen)
    code = 0
    for n in range(1, maxlen + 1):
        for s, l in enumerate(lengths):
            if l != n:
                continue
            r = int(format(code, "0%db" % n)[::-1], 2)
            for i in range(r, 1 << maxlen, 1 << n):
                t[i] = s << 4 | n
            code += 1
        code <<= 1
    return t, maxlen


def main(path):
    data = open(path, "rb").read()
    size = int.from_bytes(data[-4:], "little")
    flags, pos = data[3], 10
    if flags & 4:
        pos += 2 + int.from_bytes(data[pos:pos + 2], "little")
    for f in (8, 16):
        if flags & f:
            pos = data.index(0, pos) + 1
    if flags & 2:
        pos += 2
    buf = cnt = 0
    literals = matches = match_bytes = blocks = 0
    out = 0

    def need(n):
        nonlocal buf, cnt, pos
        while cnt < n:
            buf |= data[pos] << cnt
            pos += 1
            cnt += 8

    def bits(n):
        nonlocal buf, cnt
        need(n)
        v = buf & ((1 << n) - 1)
        buf >>= n
        cnt -= n
        return v

    def sym(t, maxlen):
        nonlocal buf, cnt
        need(maxlen)
        e = t[buf & ((1 << maxlen) - 1)]
        n = e & 15
        buf >>= n
        cnt -= n
        return e >> 4

    final = 0
    while not final:
        final, kind = bits(1), bits(2)
        blocks += 1
        if kind == 0:
            bits(cnt % 8)      # to the byte boundary; whole bytes held go back to the input
            pos -= cnt // 8
            buf = cnt = 0
            n = int.from_bytes(data[pos:pos + 2], "little")
            pos += 4 + n
            out += n
            continue
        if kind == 1:
            lit = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
            dist = [5] * 30
        else:
            hlit, hdist, hclen = bits(5) + 257, bits(5) + 1, bits(4) + 4
            cl = [0] * 19
            for i in range(hclen):
                cl[CLEN_ORDER[i]] = bits(3)
            ct, cm = table(cl)
            lens = []
            while len(lens) < hlit + hdist:
                s = sym(ct, cm)
                if s < 16:
                    lens.append(s)
                elif s == 16:
                    lens += [lens[-1]] * (3 + bits(2))
                elif s == 17:
                    lens += [0] * (3 + bits(3))
                else:
                    lens += [0] * (11 + bits(7))
            lit, dist = lens[:hlit], lens[hlit:]
        lt, lm = table(lit)
        dt, dm = table(dist)
        while True:
            s = sym(lt, lm)
            if s < 256:
                literals += 1
                out += 1
            elif s == 256:
                break
            else:
                k = s - 257
                n = LENGTH_BASE[k] + bits(LENGTH_EXTRA[k])
                d = sym(dt, dm)
                bits(DIST_EXTRA[d])
                matches += 1
                match_bytes += n
                out += n
    if out % (1 << 32) != size:
        sys.exit("deflate_symbols: %d bytes counted, the trailer says %d" % (out, size))
    print("deflate,blocks,%d,literals,%d,matches,%d,match bytes,%d,output,%d" %
          (blocks, literals, matches, match_bytes, out))


main(sys.argv[1])
