#!/usr/bin/env python3
"""Checks that the set-up lists in scripts/packages/ cover what the build uses.

Every configuration the scripts build is configured in a scratch folder; every file the
configure found (the cache's found files and folders, the .pc files of the pkg-config modules
and the modules they require, the include folders and libraries of the build lines, the
programs and files the custom commands and the tests run) is mapped to its Debian package with
`dpkg -S`. A package must be in the configuration's lists or be reached from them through
Depends and PreDepends (`apt-cache depends --installed --recurse`); the base system (essential
and required packages) counts as present. With --built, the headers a finished build read
(`ninja -t deps`) are checked the same way.

Usage: check_setup.py [--lists DIR] [--only NAME,...] [--built NAME=BUILD_DIR ...]
Exit status 1 names every package that is missing from a list.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name: (lists that must cover it, configure arguments, programs the scripts run for it)
CONFIGS = {
    "run": (["engine"], ["--preset", "release", "-DKESH_BENCH=OFF"], ["git", "xvfb-run", "xauth"]),
    "dev": (["engine", "tests"], ["--preset", "dev", "-DKESH_WERROR=ON"], []),
    "tsan": (["engine", "tests"], ["--preset", "tsan", "-DKESH_WERROR=ON"], []),
    "fuzz": (["engine", "tests"], ["--preset", "fuzz"], []),
    "bench": (["engine", "bench"], ["--preset", "release", "-DKESH_BENCH=ON"], ["python3", "xvfb-run"]),
}

# pkg_check_modules keywords that are not module names.
PKG_KEYWORDS = {"REQUIRED", "QUIET", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH", "IMPORTED_TARGET", "GLOBAL"}


def read_list(path):
    pkgs = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                pkgs.extend(line.split())
    return pkgs


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def installed_packages():
    """Installed package name -> (essential, priority)."""
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\n"]).stdout
    pkgs = {}
    for line in out.splitlines():
        name, status, essential, priority = (line.split("\t") + ["", "", ""])[:4]
        if status.startswith("ii"):
            pkgs[name] = (essential == "yes", priority)
    return pkgs


def closure(roots):
    """The installed packages reached from roots through Depends and PreDepends."""
    if not roots:
        return set()
    out = run(["apt-cache", "depends", "--installed", "--recurse", "--no-recommends", "--no-suggests",
               "--no-conflicts", "--no-breaks", "--no-replaces", "--no-enhances"] + sorted(roots)).stdout
    reached = set(roots)
    for line in out.splitlines():
        if line and not line[0].isspace():
            reached.add(line.strip().strip("<>").split(":")[0])
    return reached


def outside(path, trees):
    return os.path.isabs(path) and not any(path == t or path.startswith(t + "/") for t in trees)


def pkgconfig_files(modules):
    """The .pc files of the modules and of every module they require, recursively."""
    seen, files, todo = set(), set(), list(modules)
    while todo:
        m = todo.pop()
        if m in seen:
            continue
        seen.add(m)
        r = run(["pkg-config", "--path", m])
        if r.returncode != 0:
            continue
        files.add(r.stdout.strip())
        req = run(["pkg-config", "--print-requires", "--print-requires-private", m]).stdout
        for line in req.splitlines():
            if line.split():
                todo.append(line.split()[0])
    return files


def lib_dirs():
    dirs = ["/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu", "/lib"]
    return [d for d in dirs if os.path.isdir(d)]


def find_lib(name):
    for d in lib_dirs():
        for suffix in (".so", ".a"):
            p = os.path.join(d, "lib" + name + suffix)
            if os.path.exists(p):
                return p
    return None


# Programs are looked up where a fresh machine has them: a PATH of the machine's own (pyenv,
# /usr/local) would hide a package the lists lack.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def program_path(word):
    if "=" in word or word in ("cd", ":", "exit", "true", "false", "test", "[", "echo", "exec", "set"):
        return None
    return shutil.which(word, path=SYSTEM_PATH)


def collect(build, trees):
    """What one configured build uses: a list of (path, why)."""
    found = []
    cache = os.path.join(build, "CMakeCache.txt")
    modules = []
    with open(cache) as f:
        for line in f:
            m = re.match(r"([^:#/]+):(FILEPATH|PATH|INTERNAL|STRING)=(.*)$", line.rstrip("\n"))
            if not m:
                continue
            name, kind, value = m.groups()
            if name.startswith("__pkg_config_arguments_"):
                words = [w for w in value.split(";") if w and w not in PKG_KEYWORDS]
                modules.extend(re.split(r"[<>=]", w)[0] for w in words)
            elif (kind in ("FILEPATH", "PATH") and not name.startswith("CMAKE_INSTALL_")) or \
                    re.fullmatch(r"CMAKE_\w+_COMPILER", name):
                if value and outside(value, trees) and os.path.exists(value):
                    found.append((value, "cache " + name))
    for pc in sorted(pkgconfig_files(modules)):
        found.append((pc, "pkg-config"))

    # The build lines: include folders, libraries, the programs of custom commands.
    ninja = os.path.join(build, "build.ninja")
    with open(ninja) as f:
        text = f.read()
    for m in re.finditer(r"^  (INCLUDES|LINK_LIBRARIES|LINK_PATH|COMMAND|FLAGS) = (.*)$", text, re.M):
        what, line = m.groups()
        try:
            words = shlex.split(line)
        except ValueError:
            words = line.split()
        if what == "COMMAND":
            first = True
            for w in words:
                if w in ("&&", "||", ";", "|"):
                    first = True
                    continue
                if first:
                    p = program_path(w) if "/" not in w else None
                    if p:
                        found.append((p, "custom command " + w))
                    first = "=" in w  # an environment assignment keeps the program to come
                if w.startswith("/") and outside(w, trees) and os.path.exists(w):
                    found.append((w, "custom command"))
            continue
        for w in words:
            for flag in ("-isystem", "-I", "-L"):
                if w.startswith(flag) and len(w) > len(flag):
                    w = w[len(flag):]
            if w.startswith("-l") and what == "LINK_LIBRARIES":
                p = find_lib(w[2:])
                if p:
                    found.append((p, "link " + w))
            elif w.startswith("/") and outside(w, trees) and os.path.exists(w):
                found.append((w, what.lower()))

    # The tests' commands: the program and any file outside the trees.
    for root, _, files in os.walk(build):
        if "CTestTestfile.cmake" not in files:
            continue
        with open(os.path.join(root, "CTestTestfile.cmake")) as f:
            for line in f:
                if not line.startswith("add_test("):
                    continue
                words = re.findall(r'"((?:[^"\\]|\\.)*)"', line)
                if words:
                    p = words[0] if words[0].startswith("/") else program_path(words[0])
                    if p and outside(p, trees):
                        found.append((p, "test command " + words[0]))
                for w in words[1:]:
                    if w.startswith("/") and outside(w, trees) and os.path.exists(w):
                        found.append((w, "test argument"))
    return found


def usr_twin(path):
    for a, b in (("/usr/lib/", "/lib/"), ("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
        if path.startswith(a):
            return b + path[len(a):]
        if path.startswith(b):
            return a + path[len(b):]
    return None


def candidates(path):
    """The names by which dpkg may know a path: the path, each link it goes through, its target."""
    names, p = [], path
    for _ in range(16):
        names.append(p)
        if not os.path.islink(p):
            break
        t = os.readlink(p)
        p = os.path.normpath(os.path.join(os.path.dirname(p), t))
    names.append(os.path.realpath(path))
    # A link in a parent folder (/lib -> usr/lib) hides the name dpkg knows.
    out = []
    for n in names:
        for x in (n, usr_twin(n)):
            if x and x not in out:
                out.append(x)
    return out


def owners(paths):
    """path -> set of packages, for every path dpkg knows."""
    result = {}
    if not paths:
        return result
    paths = sorted(paths)
    for i in range(0, len(paths), 2000):
        out = run(["dpkg-query", "-S"] + paths[i:i + 2000]).stdout
        for line in out.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            pkgs, path = line.split(": ", 1)
            if path in result or path in paths[i:i + 2000]:
                result.setdefault(path, set()).update(p.strip().split(":")[0] for p in pkgs.split(","))
    return result


def map_paths(found):
    """(path, why) list -> {path: (owners or None, why)}."""
    names = {}
    for path, _ in found:
        if path not in names:
            names[path] = candidates(path)
    known = owners({n for c in names.values() for n in c})
    mapped = {}
    for path, why in found:
        if path in mapped:
            continue
        pk = None
        for n in names[path]:
            if n in known:
                pk = known[n]
                break
        mapped[path] = (pk, why)
    return mapped


def configure(name, args, scratch):
    build = os.path.join(scratch, name)
    return build, subprocess.Popen(["cmake"] + args + ["-B", build, "-S", SOURCE], cwd=SOURCE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def built_deps(build, trees):
    out = run(["ninja", "-C", build, "-t", "deps"]).stdout
    paths = set()
    for line in out.splitlines():
        if line.startswith("    /"):
            p = line.strip()
            if outside(p, trees):
                paths.add(p)
    return [(p, "header read by the build") for p in sorted(paths)]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--lists", default=os.path.join(SOURCE, "scripts", "packages"),
                    help="folder of engine.txt, tests.txt and bench.txt")
    ap.add_argument("--only", default="", help="comma-separated configurations (%s)" % ", ".join(CONFIGS))
    ap.add_argument("--built", action="append", default=[], metavar="NAME=BUILD_DIR",
                    help="also check the headers a finished build of configuration NAME read")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = ap.parse_args()
    t0 = time.monotonic()

    lists = {}
    for n in ("engine", "tests", "bench"):
        lists[n] = read_list(os.path.join(a.lists, n + ".txt"))
    installed = installed_packages()
    base = closure({p for p, (ess, prio) in installed.items() if ess or prio == "required"} | {"apt"})

    names = [n for n in a.only.split(",") if n] or list(CONFIGS)
    for n in names:
        if n not in CONFIGS:
            ap.error("unknown configuration " + n)
    built = {}
    for b in a.built:
        n, _, d = b.partition("=")
        if n not in CONFIGS or not d:
            ap.error("--built wants NAME=BUILD_DIR, NAME one of " + ", ".join(CONFIGS))
        built[n] = os.path.abspath(d)
        if n not in names:
            names.append(n)

    failures = []
    notes = []
    scratch = tempfile.mkdtemp(prefix="check_setup.")
    trees = [SOURCE, scratch] + list(built.values())
    try:
        jobs = {}
        for n in names:
            need = [p for l in CONFIGS[n][0] for p in lists[l]]
            absent = [p for p in need if p not in installed]
            if absent:
                notes.append("%s: not checked, its lists are not installed here (%s)" % (n, " ".join(absent)))
                continue
            if n in built:
                jobs[n] = (built[n], None)
            else:
                jobs[n] = configure(n, CONFIGS[n][1], scratch)
        found = {}
        for n, (build, proc) in jobs.items():
            if proc is not None:
                out = proc.communicate()[0]
                if proc.returncode != 0:
                    tail = "\n".join(l for l in out.splitlines() if l.strip())
                    tail = "\n".join(tail.splitlines()[-12:])
                    failures.append("%s: configure failed (cmake %s):\n%s" % (n, " ".join(CONFIGS[n][1]), tail))
                    continue
            found[n] = collect(build, trees)
            for prog in CONFIGS[n][2]:
                p = program_path(prog)
                if p:
                    found[n].append((p, "program the scripts run: " + prog))
                else:
                    failures.append("%s: the scripts run %s, which is not installed" % (n, prog))
            if n in built:
                found[n] += built_deps(build, trees)
        mapped = map_paths([x for f in found.values() for x in f])
        closures = {}
        needs = {}  # missing package -> {configuration: [(path, why)]}
        for n in found:
            key = tuple(CONFIGS[n][0])
            if key not in closures:
                closures[key] = closure({p for l in key for p in lists[l] if p in installed}) | base
            have = closures[key]
            for path, why in found[n]:
                pk, _ = mapped[path]
                if pk is None:
                    if not os.path.isdir(path):
                        needs.setdefault("(no package)", {}).setdefault(n, []).append((path, why))
                elif not (pk & have):
                    needs.setdefault(" or ".join(sorted(pk)), {}).setdefault(n, []).append((path, why))
            print("check_setup: %s: %d files from %d packages" %
                  (n, len({p for p, _ in found[n]}),
                   len({x for p, _ in found[n] if mapped[p][0] for x in mapped[p][0] if x in have})))
        # A missing package that another missing one pulls in is named beside that one.
        pulled = {}
        for pkg in needs:
            if pkg in installed:
                for other in closure({pkg}) - {pkg}:
                    if other in needs:
                        pulled.setdefault(other, pkg)
        named = []
        for pkg, by in sorted(needs.items()):
            if pkg in pulled and pulled[pkg] not in pulled:
                continue
            uses = list(dict.fromkeys(u for n in by for u in by[n]))
            lines = ["  %s (%s)" % (p, w) for p, w in uses[:4]]
            if len(uses) > 4:
                lines.append("  ... and %d more" % (len(uses) - 4))
            also = sorted(o for o, b in pulled.items() if b == pkg)
            if also:
                lines.append("  (it also brings %s, which the build uses)" % " ".join(also))
            if pkg == "(no package)":
                failures.append("files no package installed (a fresh machine lacks them), used by %s:\n%s"
                                % (", ".join(by), "\n".join(lines)))
                continue
            # The list of the first command that needs it: run.sh's engine list covers the others.
            dest = ["engine"] if "run" in by else sorted({CONFIGS[n][0][-1] for n in by})
            failures.append("%s is not in the set-up lists: list it in %s (used by %s); the build uses\n%s"
                            % (pkg, " and ".join(d + ".txt" for d in dest), ", ".join(by), "\n".join(lines)))
            named.append(pkg)
    finally:
        if a.keep:
            print("check_setup: scratch folder " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    for note in notes:
        print("check_setup: " + note)
    for f in failures:
        print("check_setup: " + f, file=sys.stderr)
    if failures:
        if named:
            print("check_setup: missing from the set-up lists: " + " ".join(named), file=sys.stderr)
        return 1
    print("check_setup: ok (%.1f s)" % (time.monotonic() - t0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
