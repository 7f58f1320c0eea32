#!/usr/bin/env python3
"""Peak memory of the sample map by subsystem, beside LÖVE's empty window, in one run.

`ostra -map=Sample -frames=N` (the release build, the sample packs of the build folder, a
1024 x 720 window on a virtual X server with Mesa's llvmpipe) is run once as it ships and once
with each subsystem below turned off by an engine variable set at the end of the sample's
autorun; a subsystem's share is the whole run's peak less the peak without it. Peaks are the
process's peak resident set (VmHWM: what the kernel counts, llvmpipe's own memory, its
compiled shaders and the mapped pages of the libraries included), and the resident set at the
whole run's peak is also split by mapping kind (the malloc heap, anonymous mappings, libLLVM
and Mesa's driver, the rest). The peer is LÖVE (Debian's `love`) showing an empty 1024 x 720
window for as many frames on the same X server: what a GL program costs on llvmpipe before it
draws anything of its own.

Shares overlap where subsystems share memory, and the runs vary by a few MiB: quote the peak
and the larger shares. Needs the release build (`cmake --preset release && cmake --build
--preset release`), Xvfb and love.

The whole run's peak varies from run to run with the driver's timing (on a busy machine
most): --runs N repeats it N times and prints its minimum, median and maximum; the split and
the shares are of the first run.

Usage: python3 bench/sample_memory/sample_memory.py [--frames N] [--runs N] [--build DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "app_shell"))
from app_shell import LOVE_GAME, XServer  # noqa: E402  (the shell bench's own X server and LÖVE game)

# Subsystem, and the script line that turns it off once the sample has started.
SUBSYSTEMS = [
    ("texture slots (DTM)", 'SetVar("vell.", "DTM_VideoMemory", 0)'),
    ("particle buffers", 'SetVar("vell.", "MaxParticles", 0)'),
    ("sun shadows", 'SetVar("vell.", "EnableDeferredShadow", 0)'),
    ("terrain chunk pool (32 -> 8)", 'SetVar("vell.", "TR_MaxChunks", 8)'),
    ("interface drawing", 'SetVar("vell.", "RenderUIL", 0)'),
    ("sound", 'SetVar("config.", "SoundEnabled", 0)'),
]


def watch(proc, out):
    """Follows a process's resident set every 20 ms: its peak (VmHWM) and the split at the
    largest resident set seen."""
    best = 0
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as f:
                st = {l.split(":")[0]: l.split()[1] for l in f if l.startswith(("VmRSS", "VmHWM"))}
            rss = int(st.get("VmRSS", 0))
            out["hwm"] = max(out.get("hwm", 0), int(st.get("VmHWM", 0)))
            if rss > best:
                best = rss
                with open(f"/proc/{proc.pid}/smaps") as f:
                    out["split"] = split_smaps(f.read())
        except (OSError, ValueError):
            pass
        time.sleep(0.02)


def split_smaps(text):
    kinds = {}
    name = None
    for line in text.splitlines():
        head = line.split()
        if head and "-" in head[0] and not head[0].endswith(":"):
            path = head[5] if len(head) > 5 else ""
            if path == "[heap]":
                name = "malloc heap"
            elif path == "" or path.startswith("[anon"):
                name = "anonymous mappings"
            elif "libLLVM" in path or "/dri/" in path:
                name = "libLLVM and the driver's code"
            else:
                name = "other files and stacks"
        elif line.startswith("Rss:") and name:
            kinds[name] = kinds.get(name, 0) + int(head[1])
    return kinds


def sample_pack(build, work, extra):
    """Packs/Lua.opk of the sample scripts, the extra line at the end of the autorun."""
    src = os.path.join(ROOT, "data", "Lua")
    tmp = tempfile.mkdtemp()
    try:
        shutil.copytree(src, os.path.join(tmp, "Lua"))
        autorun = os.path.join(tmp, "Lua", "CommonLua", "Core", "autorun.lua")
        with open(autorun, "a") as f:
            f.write("\n" + extra + "\n")
        subprocess.run([os.path.join(build, "tools", "opk", "opk"), "create", os.path.join(work, "Packs", "Lua.opk"),
                        os.path.join(tmp, "Lua"), "-c", "none"], check=True, stdout=subprocess.DEVNULL)
    finally:
        shutil.rmtree(tmp)


def ostra_peak(xs, build, frames, extra):
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "Packs"))
        for name in os.listdir(os.path.join(build, "Packs")):
            if name.endswith(".opk") and name != "Lua.opk":
                shutil.copy(os.path.join(build, "Packs", name), os.path.join(work, "Packs"))
        for d in ("BinAssets", "Textures"):
            shutil.copytree(os.path.join(build, d), os.path.join(work, d))
        sample_pack(build, work, extra)
        env = xs.env(XDG_DATA_HOME=os.path.join(work, "user"), XDG_CONFIG_HOME=os.path.join(work, "cfg"),
                     KESH_NO_DIALOGS="1", SDL_AUDIODRIVER="dummy")
        return run_watched([os.path.join(build, "game", "ostra"), "-map=Sample", f"-frames={frames}"],
                           extra or "ostra as it ships", cwd=work, env=env)
    finally:
        shutil.rmtree(work)


def run_watched(cmd, what, **kw):
    """Runs a program to its end while watch() follows it; its figures."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
    out = {}
    t = threading.Thread(target=watch, args=(proc, out))
    t.start()
    rc = proc.wait()
    t.join()
    if rc != 0:
        raise RuntimeError(f"{what} ended with {rc}")
    return out


def love_peak(xs, frames):
    return run_watched(["love", LOVE_GAME, "frame", str(frames)], "love", env=xs.env(SDL_AUDIODRIVER="dummy"))


def mib(kib):
    return kib / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--frames", type=int, default=300)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    a = ap.parse_args()
    exe = os.path.join(a.build, "game", "ostra")
    if not os.path.exists(exe):
        print(f"no release build at {a.build}: cannot run the engine's side", file=sys.stderr)
        return 2
    if not shutil.which("love") or not shutil.which("Xvfb"):
        print("love or Xvfb is missing: cannot run the peer's side", file=sys.stderr)
        return 2
    xs = XServer()
    try:
        whole = ostra_peak(xs, a.build, a.frames, "")
        peaks = [whole["hwm"]] + [ostra_peak(xs, a.build, a.frames, "")["hwm"] for _ in range(a.runs - 1)]
        shares = [(name, ostra_peak(xs, a.build, a.frames, line)) for name, line in SUBSYSTEMS]
        peer = love_peak(xs, a.frames)
    finally:
        xs.close()
    print(f"ostra -map=Sample -frames={a.frames}, peak resident set {mib(whole['hwm']):.0f} MiB")
    if len(peaks) > 1:
        print(f"  over {len(peaks)} runs: min {mib(min(peaks)):.0f}, median {mib(statistics.median(peaks)):.0f}, "
              f"max {mib(max(peaks)):.0f} MiB")
    print("  at the peak:")
    for kind, kib in sorted(whole.get("split", {}).items(), key=lambda x: -x[1]):
        print(f"    {kind:34s} {mib(kib):6.0f} MiB")
    print("  by subsystem (the peak less the peak without it):")
    for name, out in shares:
        print(f"    {name:34s} {mib(whole['hwm'] - out['hwm']):6.0f} MiB  (peak without: {mib(out['hwm']):.0f} MiB)")
    print(f"LÖVE, an empty 1024 x 720 window for {a.frames} frames: peak {mib(peer['hwm']):.0f} MiB")
    print(f"ratio ostra / LÖVE: {whole['hwm'] / peer['hwm']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
