#!/usr/bin/env python3
# Writes a tiny TrueType font as a fuzz seed: three glyphs (an empty .notdef, a square for "A"
# and a triangle for "b"), with the tables both rasterizers read. Usage: makeTinyFont.py OUT
import struct
import sys


def glyph(contours):
    pts = [p for c in contours for p in c]
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    out = struct.pack(">hhhhh", len(contours), min(xs), min(ys), max(xs), max(ys))
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)  # no instructions
    out += bytes([0x01] * len(pts))  # on-curve, long coordinates
    last = 0
    for x, _ in pts:
        out += struct.pack(">h", x - last)
        last = x
    last = 0
    for _, y in pts:
        out += struct.pack(">h", y - last)
        last = y
    return out + b"\0" * (len(out) % 2)


glyphs = [b"", glyph([[(100, 0), (100, 700), (500, 700), (500, 0)]]), glyph([[(50, 0), (300, 500), (550, 0)]])]
loca, glyf = [], b""
for g in glyphs:
    loca.append(len(glyf) // 2)
    glyf += g
loca.append(len(glyf) // 2)

tables = {}
tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 3, 1000, 0, 0, 0, -200, 600, 800,
                              0, 8, 2, 0, 0)
tables[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 600, 0, 0, 600, 1, 0, 0, 0, 0, 0, 0, 0,
                              len(glyphs))
tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, len(glyphs), 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
tables[b"hmtx"] = b"".join(struct.pack(">Hh", 600, 50) for _ in glyphs)
tables[b"loca"] = b"".join(struct.pack(">H", o) for o in loca)
tables[b"glyf"] = glyf
# cmap format 4: 'A' -> 1, 'b' -> 2, and the closing segment.
ends, starts, deltas = [0x41, 0x62, 0xFFFF], [0x41, 0x62, 0xFFFF], [(1 - 0x41) & 0xFFFF, (2 - 0x62) & 0xFFFF, 1]
seg = len(ends)
sub = struct.pack(">HHHHHHH", 4, 16 + 8 * seg, 0, seg * 2, 4, 1, 2)
sub += b"".join(struct.pack(">H", e) for e in ends) + b"\0\0"
sub += b"".join(struct.pack(">H", s) for s in starts)
sub += b"".join(struct.pack(">H", d) for d in deltas)
sub += b"\0\0" * seg
tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
# name: family and full name, Macintosh Roman and Windows Unicode.
names = [(1, "Tiny"), (4, "Tiny Regular")]
recs, data = [], b""
for pid, eid, enc in [(1, 0, lambda s: s.encode("latin-1")), (3, 1, lambda s: s.encode("utf-16-be"))]:
    for nid, text in names:
        b = enc(text)
        recs.append(struct.pack(">HHHHHH", pid, eid, 0 if pid == 1 else 0x409, nid, len(b), len(data)))
        data += b
tables[b"name"] = struct.pack(">HHH", 0, len(recs), 6 + 12 * len(recs)) + b"".join(recs) + data

tags = sorted(tables)
n = len(tags)
out = struct.pack(">IHHHH", 0x10000, n, 16 * 8, 3, n * 16 - 128)
offset = 12 + 16 * n
body = b""
for t in tags:
    d = tables[t]
    out += struct.pack(">4sIII", t, 0, offset + len(body), len(d))
    body += d + b"\0" * (-len(d) % 4)
open(sys.argv[1], "wb").write(out + body)
