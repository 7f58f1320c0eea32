#!/usr/bin/env python3
"""The application shell beside LÖVE (Debian's `love`), in one run, on one virtual X server:

  empty game-thread pass   bench_app_shell's EmptyGameThreadPass against LÖVE's loop with
                           nothing to do (events pumped and polled, timer stepped, empty update);
  empty frame (llvmpipe)   bench_app_shell's EmptyFrame (clear, present, message pump) against
                           LÖVE clearing and presenting an empty 1024 x 720 window, no vsync:
                           wall time and the CPU time of the whole process (llvmpipe draws on
                           threads of its own);
  key press to script      an XTEST key press (what `xdotool key` sends) to the script's key
                           handler: ostra with the sample start-up script plus a "KeyboardEvent"
                           handler, LÖVE with love.keypressed; each handler sets the window title,
                           and the time runs from the press reaching the X server until
                           `xprop -spy` sees the new title (median and 99th percentile).

Ratios are ours / LÖVE's: below 1 the engine is faster. The programs share the machine in the
same run, so quote the ratios rather than the figures. The pass and the frame are the minima of
--rounds runs of each side taken in turn. Needs the release build (`bash
scripts/build.sh release`), Xvfb, xdotool, xprop and love (scripts/setup.sh installs them).

Usage: python3 bench/app_shell/app_shell.py [--presses N] [--rounds N] [--build DIR]
"""
import argparse
import ctypes
import json
import os
import random
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LOVE_GAME = os.path.join(HERE, "love")


class XServer:
    """A virtual X server of its own (the display number chosen by Xvfb)."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def env(self, **extra):
        e = dict(os.environ, DISPLAY=self.display)
        e.update(extra)
        return e

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def google_bench(exe, env):
    """Each benchmark's real time and counters (ns per iteration)."""
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=2"], env=env, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"] if "error_message" not in b}


def love_figures(xs, mode, count):
    """The "key value" lines love printed."""
    out = subprocess.run(["love", LOVE_GAME, mode, str(count)], env=xs.env(SDL_AUDIODRIVER="dummy"), check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600).stdout.decode()
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                figures[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return figures


def figure(figures, key, side):
    if key not in figures:
        raise RuntimeError(side + " measured no " + key)
    return figures[key]


class Keyboard:
    """Key presses through the XTEST extension, as xdotool makes them, timed at the flush."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open " + display)
        self.code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(b"x"))

    def press(self):
        """Presses and releases x; returns the time the press was on the server."""
        self.xtst.XTestFakeKeyEvent(self.dpy, self.code, 1, 0)
        self.x11.XSync(self.dpy, 0)
        t = time.perf_counter()
        self.xtst.XTestFakeKeyEvent(self.dpy, self.code, 0, 0)
        self.x11.XSync(self.dpy, 0)
        return t

    def close(self):
        self.x11.XCloseDisplay(self.dpy)


def window_of(xs, pid):
    out = subprocess.run(["timeout", "120", "xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                         env=xs.env(), check=True, stdout=subprocess.PIPE).stdout.decode().split()
    return out[0]


def key_latencies(xs, proc, presses):
    """Presses x; returns the latencies in ms."""
    wid = window_of(xs, proc.pid)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=xs.env(), check=True)
    spy = subprocess.Popen(["xprop", "-id", wid, "-spy", "WM_NAME"], env=xs.env(), stdout=subprocess.PIPE, bufsize=0)
    buf = b""

    def wait_title(title):
        nonlocal buf
        want = b'"' + title.encode() + b'"'
        deadline = time.monotonic() + 30
        while True:
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if line.endswith(want):
                    return
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([spy.stdout], [], [], left)[0]:
                raise RuntimeError("the title never became " + title)
            buf += os.read(spy.stdout.fileno(), 4096)

    lat = []
    warm = 10
    keyboard = Keyboard(xs.display)
    for i in range(1, warm + presses + 1):
        time.sleep(random.uniform(0.005, 0.025))  # presses land at every phase of the loops
        t0 = keyboard.press()
        wait_title("k%d" % i)
        t1 = time.perf_counter()
        if i > warm:
            lat.append((t1 - t0) * 1e3)
    keyboard.close()
    spy.terminate()
    spy.wait()
    return lat


def engine_latencies(xs, build, presses):
    with tempfile.TemporaryDirectory() as t:
        # The sample scripts whole (the autorun loads its neighbours), with a key handler added.
        shutil.copytree(os.path.join(ROOT, "data/Lua"), os.path.join(t, "lua"))
        lua = os.path.join(t, "lua", "CommonLua", "Core")
        with open(os.path.join(lua, "autorun.lua")) as f:
            autorun = f.read()
        autorun += ('\nlocal presses = 0\nOnMsg("KeyboardEvent", function(name)\n'
                    '\tif name == "OnKbdKeyDown" then presses = presses + 1 terminal.SetOSWindowTitle("k" .. presses) end\nend)\n')
        with open(os.path.join(lua, "autorun.lua"), "w") as f:
            f.write(autorun)
        work = os.path.join(t, "work")
        os.makedirs(os.path.join(work, "Packs"))
        shutil.copy(os.path.join(build, "Packs/CommonAssets.opk"), os.path.join(work, "Packs"))
        shutil.copytree(os.path.join(build, "BinAssets"), os.path.join(work, "BinAssets"))
        subprocess.run([os.path.join(build, "tools/opk/opk"), "create", os.path.join(work, "Packs/Lua.opk"),
                        os.path.join(t, "lua"), "-c", "none"], check=True, stdout=subprocess.DEVNULL)
        env = xs.env(XDG_DATA_HOME=os.path.join(t, "data"), XDG_CONFIG_HOME=os.path.join(t, "cfg"),
                     XDG_RUNTIME_DIR=t, KESH_NO_DIALOGS="1", SDL_AUDIODRIVER="dummy")
        return latencies_of(xs, [os.path.join(build, "game/ostra")], work, env, presses)


def love_latencies(xs, presses):
    return latencies_of(xs, ["love", LOVE_GAME, "keys"], None, xs.env(SDL_AUDIODRIVER="dummy"), presses)


def latencies_of(xs, cmd, cwd, env, presses):
    """Starts the program, measures the presses, ends it with SIGTERM."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return key_latencies(xs, proc, presses)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)


def p99(values):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(0.99 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--presses", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(ROOT, "build/release"))
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "xprop", "love"):
        if not shutil.which(tool):
            print("missing: " + tool + " (bash scripts/setup.sh installs it)", file=sys.stderr)
            return 2
    exe = os.path.join(args.build, "bench/app_shell/bench_app_shell")
    xs = XServer()
    best = {}

    def keep(name, value):
        best[name] = min(best.get(name, value), value)

    try:
        for _ in range(max(1, args.rounds)):
            ours = google_bench(exe, xs.env(SDL_AUDIODRIVER="dummy"))
            for name in ("EmptyGameThreadPass", "EmptyFrame"):
                if name not in ours:
                    raise RuntimeError("bench_app_shell did not run " + name)
            keep("ours pass", ours["EmptyGameThreadPass"]["real_time"])
            keep("ours frame", ours["EmptyFrame"]["real_time"])
            keep("ours frame cpu", figure(ours["EmptyFrame"], "process_cpu_ns", "bench_app_shell"))
            keep("love pass", figure(love_figures(xs, "pass", 200000), "ns_per_pass", "love"))
            frame = love_figures(xs, "frame", 2000)
            keep("love frame", figure(frame, "ns_per_frame", "love"))
            keep("love frame cpu", figure(frame, "cpu_ns_per_frame", "love"))
        e_lat = engine_latencies(xs, args.build, args.presses)
        l_lat = love_latencies(xs, args.presses)
    finally:
        xs.close()

    print("%-34s %14s %14s %8s" % ("", "Kesh", "LOVE 11.4", "ratio"))
    rows = [
        ("empty game-thread pass (ns)", best["ours pass"], best["love pass"]),
        ("empty frame, llvmpipe (us)", best["ours frame"] / 1e3, best["love frame"] / 1e3),
        ("empty frame, process CPU (us)", best["ours frame cpu"] / 1e3, best["love frame cpu"] / 1e3),
        ("key to script, median (ms)", statistics.median(e_lat), statistics.median(l_lat)),
        ("key to script, 99th pct. (ms)", p99(e_lat), p99(l_lat)),
    ]
    for name, a, b in rows:
        print("%-34s %14.2f %14.2f %8.2f" % (name, a, b, a / b))
    print("(minima of %d rounds; %d presses each; ratio = Kesh / LOVE, below 1 the engine is faster)"
          % (max(1, args.rounds), args.presses))
    return 0


if __name__ == "__main__":
    sys.exit(main())
