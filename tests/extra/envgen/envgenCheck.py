#!/usr/bin/env python3
"""envgenCheck.py ENVGEN: runs envgen into a scratch folder and checks what it wrote.

The cube must be a DX10 DDS of six faces, edge 32, six levels, RGBA16F. Its harmonics must give
the irradiance of the cube: for a spread of normals, the nine-term sum agrees with the cosine-
weighted integral of the cube's level-0 texels (an order-2 expansion stays within a few percent
of that integral for an environment this smooth)."""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def face_direction(f, s, t):
    sc, tc = 2.0 * s - 1.0, 2.0 * t - 1.0
    d = [(1, -tc, -sc), (-1, -tc, sc), (sc, 1, tc), (sc, -1, -tc), (sc, -tc, 1), (-sc, -tc, -1)][f]
    l = math.sqrt(sum(x * x for x in d))
    return tuple(x / l for x in d)


def solid_angle(i, j, n):
    a = lambda x, y: math.atan2(x * y, math.sqrt(x * x + y * y + 1.0))
    x0, x1 = 2.0 * i / n - 1.0, 2.0 * (i + 1) / n - 1.0
    y0, y1 = 2.0 * j / n - 1.0, 2.0 * (j + 1) / n - 1.0
    return a(x0, y0) - a(x0, y1) - a(x1, y0) + a(x1, y1)


def basis(x, y, z):
    return [0.282095, -0.488603 * y, 0.488603 * z, -0.488603 * x, 1.092548 * x * y, -1.092548 * y * z,
            0.946175 * z * z - 0.315392, -1.092548 * x * z, 0.546274 * (x * x - y * y)]


def main():
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.argv[1], out], check=True)
        data = open(os.path.join(out, "Textures/Env/SampleSpecular.dds"), "rb").read()
        lua = open(os.path.join(out, "BinAssets/EnvSample.lua")).read()
    if data[:4] != b"DDS " or struct.unpack_from("<I", data, 4)[0] != 124:
        fail("not a DDS")
    height, width = struct.unpack_from("<II", data, 12)
    mips = struct.unpack_from("<I", data, 28)[0]
    fourcc = data[84:88]
    dxgi, dim, misc = struct.unpack_from("<III", data, 128)
    if (width, height, mips, fourcc, dxgi, misc & 4) != (32, 32, 6, b"DX10", 10, 4):
        fail("shape %r" % ((width, height, mips, fourcc, dxgi, misc),))
    chain = sum((32 >> m) ** 2 * 8 for m in range(6))
    if len(data) != 148 + 6 * chain:
        fail("size %d" % len(data))
    numbers = [float(x) for x in re.findall(r"-?\d+(?:\.\d+)?(?:e[-+]?\d+)?", lua.split("return", 1)[1])]
    if len(numbers) != 27:
        fail("%d coefficients" % len(numbers))

    texels = []
    for f in range(6):
        base = 148 + f * chain
        for t in range(32):
            for s in range(32):
                r, g, b, _ = struct.unpack_from("<4e", data, base + (t * 32 + s) * 8)
                texels.append((face_direction(f, (s + 0.5) / 32, (t + 0.5) / 32), solid_angle(s, t, 32), (r, g, b)))
    total = sum(w for _, w, _ in texels)
    if abs(total - 4 * math.pi) > 1e-6:
        fail("solid angles sum to %f" % total)

    worst = 0.0
    for k in range(26):
        z = 1.0 - 2.0 * (k + 0.5) / 26
        phi = k * 2.399963
        n = (math.sqrt(1 - z * z) * math.cos(phi), math.sqrt(1 - z * z) * math.sin(phi), z)
        brute = [0.0, 0.0, 0.0]
        for d, w, c in texels:
            cos = max(0.0, d[0] * n[0] + d[1] * n[1] + d[2] * n[2])
            for ch in range(3):
                brute[ch] += c[ch] * cos * w
        y = basis(*n)
        for ch in range(3):
            sh = sum(numbers[3 * i + ch] * y[i] for i in range(9))
            worst = max(worst, abs(sh - brute[ch]) / brute[ch])
    print("largest relative difference %.4f" % worst)
    if worst > 0.06:
        fail("harmonics disagree with the cube by %.4f" % worst)


main()
