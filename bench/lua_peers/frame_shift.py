#!/usr/bin/env python3
"""Times one workload with every frame moved up by 0..N-1 stack slots.

A value is 9 bytes, so where a frame starts decides which of its registers straddle a 64-byte
cache line; a register that does is much slower to store and read back. Which registers those
are changes with every slot a frame moves, so one placement can make a workload look faster or
slower than it is. This script prepends K unused locals to the workload's main chunk (moving
every frame it calls by K slots), runs it on the engine's VM (--heap=tlsf) and on
`luajit -joff`, whose values are aligned and so do not care, and prints the minimum CPU time of
each per K with their ratio. A change is a real gain only if it holds across the placements.

Usage: python3 bench/lua_peers/frame_shift.py [--reps N] [--shifts N] [--vm PATH] WORKLOAD [ARG]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from lua_peers import SCALES, timed  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--reps", type=int, default=3, help="repetitions per placement (minimum is kept)")
    ap.add_argument("--shifts", type=int, default=8, help="number of placements (K = 0 .. N-1)")
    ap.add_argument("--vm", default=os.path.join(ROOT, "build", "release", "tools", "luavm-run", "luavm-run"))
    ap.add_argument("--dir", default=os.environ.get("LUA_BENCH_DIR", "/work/shared/bench/lua"))
    ap.add_argument("workload")
    ap.add_argument("arg", nargs="?")
    args = ap.parse_args()
    with open(os.path.join(args.dir, args.workload + ".lua"), encoding="utf-8") as f:
        source = f.read()
    scale = args.arg or SCALES.get(args.workload, "")
    peers = {"tlsf": [args.vm, "--heap=tlsf"]}
    if shutil.which("luajit"):
        peers["luajit"] = ["luajit", "-joff"]
    status = 0
    with tempfile.TemporaryDirectory() as tmp:
        for shift in range(args.shifts):
            path = os.path.join(tmp, f"{args.workload}_{shift}.lua")
            with open(path, "w", encoding="utf-8") as f:
                if shift:
                    f.write("local " + ", ".join(f"_pad{j}" for j in range(shift)) + "\n")
                f.write(source)
            best, outs = {}, set()
            for _ in range(args.reps):
                for name, cmd in peers.items():
                    cpu, out, rc, err = timed(cmd + [path, scale])
                    if rc != 0:
                        print(f"{name} failed on K={shift}: {err.strip()}", file=sys.stderr)
                        return 1
                    outs.add(out)
                    best[name] = min(best.get(name, cpu), cpu)
            line = f"K={shift:2d}  " + "  ".join(f"{n} {t:.3f}" for n, t in best.items())
            if "luajit" in best:
                line += f"  tlsf/luajit {best['tlsf'] / best['luajit']:.2f}"
            if len(outs) != 1:
                line += "  OUTPUTS DIFFER"
                status = 1
            print(line, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
