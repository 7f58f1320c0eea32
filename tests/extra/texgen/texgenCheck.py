#!/usr/bin/env python3
"""texgenCheck.py TEXGEN: runs `texgen --system` and `texgen --materials` twice into scratch folders
and checks what they wrote.

Every DDS is 32-bit BGRA with one level; black and cyan are flat; the BRDF table's scale and bias
agree with a brute-force integral over the hemisphere of the same lobe (GGX, Smith-Schlick with
k = a / 2 and a = roughness^2, Schlick's Fresnel); the clouds tile and vary; the fallback copy is the clouds
averaged down to 32 x 32; the error textures are a magenta and black checker (general and base
colour) and neutral flat maps; the sample materials' textures have their hues (red bricks with
light joints, grey-blue slates, brown boards) and normal maps facing out; two runs write the same
bytes."""
import math
import os
import struct
import subprocess
import sys
import tempfile

FILES = ["CommonAssets/System/black.dds", "CommonAssets/System/cyan.dds", "Textures/Misc/clouds.dds",
         "Textures/Misc/DissolveGlobal.tga", "Textures/Misc/ShlickBrdf.dds", "Textures/Misc/puffs.dds",
         "Textures/Misc/trail.dds",
         "Fallbacks/Textures/Misc/clouds.dds", "UI/SplashScreen.tga", "UI/SamplePanel.tga",
         "UI/SampleFrame.tga", "UI/MinimapIcon.tga", "UI/SampleMinimap.tga"]
ERRORS = {"gold-master-error": None, "error_bc": None, "error_nm": (128, 128, 255, 255), "error_rm": (204, 0, 0, 255),
          "error_ao": (255, 255, 255, 255), "error_si": (0, 0, 0, 255), "error_colorization": (0, 0, 0, 255)}
FILES += ["CommonAssets/System/%s.dds" % n for n in ERRORS]
MATERIALS = ["House_walls_bc", "House_walls_n", "House_roof_bc", "House_roof_n", "Crate_bc"]
FILES += ["CommonAssets/Materials/%s.tga" % n for n in MATERIALS]


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def read_dds(path):
    data = open(path, "rb").read()
    if data[:4] != b"DDS ":
        fail(path + ": no DDS magic")
    size, flags, h, w, pitch, depth, mips = struct.unpack_from("<7I", data, 4)
    pf_flags, fourcc, bits, rm, gm, bm, am = struct.unpack_from("<7I", data, 80)
    if size != 124 or mips != 1 or bits != 32 or (rm, gm, bm, am) != (0xFF0000, 0xFF00, 0xFF, 0xFF000000):
        fail("%s: header %r" % (path, (size, mips, bits, rm, gm, bm, am)))
    if w != h or pitch != w * 4 or len(data) != 128 + w * h * 4:
        fail("%s: %d x %d, pitch %d, %d bytes" % (path, w, h, pitch, len(data)))
    return w, data[128:]


def texel(px, side, x, y):
    i = (y * side + x) * 4
    return px[i + 2], px[i + 1], px[i], px[i + 3]  # r, g, b, a


def brute_brdf(n_dot_v, roughness, steps=400):
    a = roughness * roughness
    a2, k = a * a, a / 2.0
    v = (math.sqrt(1.0 - n_dot_v * n_dot_v), 0.0, n_dot_v)
    sa = sb = 0.0
    dt, dp = (math.pi / 2) / steps, (2 * math.pi) / steps
    for i in range(steps):
        t = (i + 0.5) * dt
        st, ct = math.sin(t), math.cos(t)
        for j in range(steps):
            p = (j + 0.5) * dp
            l = (st * math.cos(p), st * math.sin(p), ct)
            hx, hy, hz = v[0] + l[0], l[1], v[2] + l[2]
            hl = math.sqrt(hx * hx + hy * hy + hz * hz)
            hx, hy, hz = hx / hl, hy / hl, hz / hl
            v_dot_h = v[0] * hx + v[2] * hz
            d = a2 / (math.pi * (hz * hz * (a2 - 1.0) + 1.0) ** 2)
            g = (n_dot_v / (n_dot_v * (1 - k) + k)) * (ct / (ct * (1 - k) + k))
            f = d * g / (4.0 * n_dot_v)  # the lobe times N.L, over N.L
            fc = (1.0 - v_dot_h) ** 5
            w = f * st * dt * dp
            sa += (1.0 - fc) * w
            sb += fc * w
    return sa, sb


def main():
    texgen = sys.argv[1]
    with tempfile.TemporaryDirectory() as t:
        runs = []
        for n in ("a", "b"):
            out = os.path.join(t, n)
            for mode in ("--system", "--materials"):
                r = subprocess.run([texgen, mode, out], capture_output=True, text=True)
                if r.returncode != 0:
                    fail("texgen %s exited %d: %s" % (mode, r.returncode, r.stderr))
            runs.append(out)
        for f in FILES:
            for run in runs:
                if not os.path.isfile(os.path.join(run, f)):
                    fail("missing " + f)
            if open(os.path.join(runs[0], f), "rb").read() != open(os.path.join(runs[1], f), "rb").read():
                fail(f + " differs between two runs")
        root = runs[0]

        for name, want in (("black", (0, 0, 0, 255)), ("cyan", (0, 255, 255, 255))):
            side, px = read_dds(os.path.join(root, "CommonAssets/System/%s.dds" % name))
            got = {texel(px, side, x, y) for y in range(side) for x in range(side)}
            if got != {want}:
                fail("%s.dds texels %r" % (name, got))

        side, px = read_dds(os.path.join(root, "Textures/Misc/ShlickBrdf.dds"))
        for x, y in ((8, 40), (32, 32), (56, 48), (20, 60), (48, 26)):
            n_dot_v, rough = (x + 0.5) / side, (y + 0.5) / side
            ea, eb = brute_brdf(n_dot_v, rough)
            r, g, _, _ = texel(px, side, x, y)
            if abs(r / 255.0 - ea) > 0.03 or abs(g / 255.0 - eb) > 0.03:
                fail("BRDF at N.V %.3f, roughness %.3f: %.3f %.3f, integral %.3f %.3f" %
                     (n_dot_v, rough, r / 255.0, g / 255.0, ea, eb))
        r, g, _, _ = texel(px, side, side - 1, 0)  # smooth, head-on: all of F0 comes back
        if r < 240 or g > 8:
            fail("smooth head-on BRDF %d %d" % (r, g))

        side, clouds = read_dds(os.path.join(root, "Textures/Misc/clouds.dds"))
        v = [clouds[i * 4] for i in range(side * side)]
        mean = sum(v) / len(v)
        spread = math.sqrt(sum((x - mean) ** 2 for x in v) / len(v))
        if spread < 20 or min(v) > 30 or max(v) < 225:
            fail("clouds: spread %.1f, range %d..%d" % (spread, min(v), max(v)))
        inner = sum(abs(v[y * side + x] - v[y * side + x + 1]) for y in range(side) for x in range(side - 1))
        inner /= side * (side - 1)
        seam = sum(abs(v[y * side + side - 1] - v[y * side]) for y in range(side)) / side
        seam_v = sum(abs(v[(side - 1) * side + x] - v[x]) for x in range(side)) / side
        if seam > 2 * inner + 1 or seam_v > 2 * inner + 1:
            fail("clouds do not tile: seams %.2f %.2f, neighbours %.2f" % (seam, seam_v, inner))

        # Puffs: four cells, each opaque at its middle and clear along its border.
        pside, puffs = read_dds(os.path.join(root, "Textures/Misc/puffs.dds"))
        half = pside // 2
        for cy in range(2):
            for cx in range(2):
                mid = texel(puffs, pside, cx * half + half // 2, cy * half + half // 2)[3]
                edge = max(max(texel(puffs, pside, cx * half + i, cy * half)[3], texel(puffs, pside, cx * half, cy * half + i)[3])
                           for i in range(half))
                if mid < 150 or edge > 0:
                    fail("puff cell (%d, %d): middle %d, border %d" % (cx, cy, mid, edge))

        # The trail: covered mid-ribbon, clear along both edges; warm at the head, bluer behind.
        tside, trail = read_dds(os.path.join(root, "Textures/Misc/trail.dds"))
        mid, top, bottom = texel(trail, tside, 0, tside // 2), texel(trail, tside, 0, 0), texel(trail, tside, 0, tside - 1)
        head, tail = texel(trail, tside, 0, tside // 2), texel(trail, tside, tside - 1, tside // 2)
        if mid[3] < 180 or top[3] > 40 or bottom[3] > 40 or not (head[0] > tail[0] and head[2] < tail[2]):
            fail("trail: middle %r, edges %r %r, head %r, tail %r" % (mid, top, bottom, head, tail))

        fside, fpx = read_dds(os.path.join(root, "Fallbacks/Textures/Misc/clouds.dds"))
        if fside != 32:
            fail("fallback side %d" % fside)
        f = side // fside
        for y in range(fside):
            for x in range(fside):
                avg = sum(v[(y * f + j) * side + x * f + i] for j in range(f) for i in range(f)) / (f * f)
                if abs(fpx[(y * fside + x) * 4] - avg) > 1:
                    fail("fallback texel (%d, %d) %d, average %.1f" % (x, y, fpx[(y * fside + x) * 4], avg))

        tga = open(os.path.join(root, "Textures/Misc/DissolveGlobal.tga"), "rb").read()
        kind, w, h, bits, desc = tga[2], *struct.unpack_from("<HH", tga, 12), tga[16], tga[17]
        if (kind, w, h, bits, desc, len(tga)) != (2, 256, 256, 32, 0x28, 18 + 256 * 256 * 4):
            fail("DissolveGlobal.tga header %r" % ((kind, w, h, bits, desc, len(tga)),))
        d = [tga[18 + i * 4] for i in range(w * h)]
        if max(d) - min(d) < 100:
            fail("dissolve thresholds span %d..%d" % (min(d), max(d)))

        for name, want in ERRORS.items():
            side, px = read_dds(os.path.join(root, "CommonAssets/System/%s.dds" % name))
            got = {texel(px, side, x, y) for y in range(side) for x in range(side)}
            expect = {(255, 0, 255, 255), (0, 0, 0, 255)} if want is None else {want}
            if got != expect:
                fail("%s.dds texels %r" % (name, sorted(got)[:4]))

        def tga(name):
            data = open(os.path.join(root, "CommonAssets/Materials/%s.tga" % name), "rb").read()
            kind, w, h, bits, desc = data[2], *struct.unpack_from("<HH", data, 12), data[16], data[17]
            if (kind, w, h, bits, desc, len(data)) != (2, 256, 256, 32, 0x28, 18 + 256 * 256 * 4):
                fail("%s.tga header %r" % (name, (kind, w, h, bits, desc, len(data))))
            return [(data[18 + i * 4 + 2], data[18 + i * 4 + 1], data[18 + i * 4]) for i in range(w * h)]

        def share(px, test):
            return sum(1 for p in px if test(*p)) / len(px)

        walls, roof, crate = tga("House_walls_bc"), tga("House_roof_bc"), tga("Crate_bc")
        if share(walls, lambda r, g, b: r > g + 50 and r > b + 50) < 0.7 or share(walls, lambda r, g, b: min(r, g, b) > 150) < 0.1:
            fail("walls: not red bricks with light joints")
        if share(roof, lambda r, g, b: b > r + 5 and b >= g) < 0.8:
            fail("roof: not grey-blue slates")
        if share(crate, lambda r, g, b: r > g + 20 and g > b + 20) < 0.8 or len(set(crate)) < 100:
            fail("crate: not brown grained boards")
        for name in ("House_walls_n", "House_roof_n"):
            n = tga(name)
            mean = [sum(p[c] for p in n) / len(n) for c in range(3)]
            if abs(mean[0] - 128) > 12 or abs(mean[1] - 128) > 12 or mean[2] < 230 or share(n, lambda r, g, b: b < 250) < 0.05:
                fail("%s: mean %r, no relief or not facing out" % (name, mean))
    print("ok")


main()
