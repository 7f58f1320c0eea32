#!/usr/bin/env python3
"""Times the engine's script VM against stock Lua 5.3 and LuaJIT (interpreter only) side by side.

Runs every workload of the shared Lua benchmark folder with `luavm-run` (on the C heap, and with
`--heap=tlsf` on the TLSF pool the engine's script heap uses), `lua5.3` and `luajit -joff`,
interleaved, several repetitions each, keeps the minimum CPU time (user + system of the child)
per interpreter, checks that our output equals lua5.3's byte for byte, and prints per workload
the ratios ours/lua5.3 (both heaps) and ours/luajit (both heaps) with their geometric means. Ratios below 1
mean the engine's VM is faster. CPU time rather than wall time keeps the numbers steady on a
busy machine; the peers run in the same pass, so quote only the ratios.

Usage (after `bash scripts/build.sh release`, which builds luavm-run):
    python3 bench/lua_peers/lua_peers.py [--reps N] [--vm PATH] [--dir DIR] [WORKLOAD ...]
WORKLOAD names pick a subset (e.g. fib objects). Exit status: 0 when every output matched,
1 when one differed or failed, 2 when a peer is missing.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# Work scale (first script argument) per workload: about 1-3 s on lua5.3.
SCALES = {
    "binarytrees": "15",
    "coroutines": "2000",
    "fannkuch": "10",
    "fib": "37",
    "nbody": "500000",
    "objects": "6000",
    "spectral": "800",
    "strings": "400000",
    "tables": "100000",
}


def timed(cmd):
    """Runs cmd; returns (CPU seconds of the child, stdout bytes, exit code, stderr text)."""
    before = os.times()
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    out, rc, err = proc.stdout, proc.returncode, proc.stderr.decode(errors="replace")
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return cpu, out, rc, err


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--reps", type=int, default=5, help="repetitions per interpreter (minimum is kept)")
    ap.add_argument("--vm", default=os.path.join(ROOT, "build", "release", "tools", "luavm-run", "luavm-run"),
                    help="the engine's host (default: the release build's luavm-run)")
    ap.add_argument("--dir", default=os.environ.get("LUA_BENCH_DIR", "/work/shared/bench/lua"),
                    help="folder of the workloads (*.lua)")
    ap.add_argument("workloads", nargs="*", help="names of workloads to run (default: all)")
    args = ap.parse_args()

    peers = {"ours": [args.vm], "tlsf": [args.vm, "--heap=tlsf"], "lua5.3": ["lua5.3"], "luajit": ["luajit", "-joff"]}
    for name, cmd in peers.items():
        if shutil.which(cmd[0]) is None and not os.access(cmd[0], os.X_OK):
            print(f"missing interpreter for {name}: {cmd[0]}", file=sys.stderr)
            return 2

    names = sorted(f[:-4] for f in os.listdir(args.dir) if f.endswith(".lua"))
    if args.workloads:
        unknown = [w for w in args.workloads if w not in names]
        if unknown:
            print(f"unknown workloads: {' '.join(unknown)}", file=sys.stderr)
            return 2
        names = [n for n in names if n in args.workloads]

    print(f"{'workload':<12} {'scale':>8} {'ours s':>8} {'tlsf s':>8} {'lua5.3 s':>9} {'luajit s':>9}"
          f" {'/lua5.3':>8} {'tlsf/5.3':>8} {'/luajit':>8} {'tlsf/jit':>8}")
    ok = True
    r_lua, r_tlsf, r_jit, r_tjit = [], [], [], []
    for name in names:
        path = os.path.join(args.dir, name + ".lua")
        scale = SCALES.get(name)
        extra = [scale] if scale else []
        best = {p: math.inf for p in peers}
        outs = {}
        failed = None
        for _ in range(args.reps):
            for p, cmd in peers.items():
                cpu, out, rc, err = timed(cmd + [path] + extra)
                if rc != 0:
                    failed = f"{p} exited with {rc}: {err.strip()[:300]}"
                    break
                best[p] = min(best[p], cpu)
                outs[p] = out
            if failed:
                break
        if failed:
            ok = False
            print(f"{name:<12} FAILED: {failed}")
            continue
        note = ""
        for mine in ("ours", "tlsf"):
            if outs[mine] != outs["lua5.3"]:
                ok = False
                note += f"  OUTPUT DIFFERS from lua5.3 ({mine})"
        rl = best["ours"] / best["lua5.3"]
        rt = best["tlsf"] / best["lua5.3"]
        rj = best["ours"] / best["luajit"]
        rtj = best["tlsf"] / best["luajit"]
        r_lua.append(rl)
        r_tlsf.append(rt)
        r_jit.append(rj)
        r_tjit.append(rtj)
        print(f"{name:<12} {scale or '-':>8} {best['ours']:8.3f} {best['tlsf']:8.3f} {best['lua5.3']:9.3f}"
              f" {best['luajit']:9.3f} {rl:8.3f} {rt:8.3f} {rj:8.3f} {rtj:8.3f}{note}", flush=True)
    if r_lua:
        def geomean(r):
            return math.exp(sum(map(math.log, r)) / len(r))
        print(f"{'geomean':<12} {'':>8} {'':>8} {'':>8} {'':>9} {'':>9} {geomean(r_lua):8.3f}"
              f" {geomean(r_tlsf):8.3f} {geomean(r_jit):8.3f} {geomean(r_tjit):8.3f}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
