#!/usr/bin/env python3
"""Checks that the set-up lists in scripts/packages/ cover what the build uses.

Every configuration the scripts build is configured in a scratch folder; every file the
configure found (the cache's found files and folders, the .pc files of the pkg-config modules
and the modules they require, the include folders and libraries of the build lines, the
programs and files the custom commands and the tests run, and the programs the scripts, tests
and benchmarks start themselves) is mapped to its Debian package with `dpkg -S`. A package
must be in the configuration's lists or be reached from them through Depends and PreDepends
(`apt-cache depends --installed --recurse`); the base system (essential and required packages)
counts as present. What the build names itself (a pkg-config module, a find_library, find_file
or find_program of ours, a library of a find_package, a program it starts, a header our sources
include by name, a library on a link line) must come from a listed package, or one a listed
package stands for (a part of itself it depends on, python3-minimal for python3; a library of
its own source, libtbb12 for libtbb-dev; what a metapackage depends on, libboost1.74-dev for
libboost-dev; the compilers' own headers and libraries). With --built, the headers a
finished build folder read (`ninja -t deps`) are checked too.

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

# Programs and modules that the scripts, the tests and the benchmarks start themselves, where
# no configure can see them.
RUN_PROGRAMS = ["git", "xvfb-run", "xauth"]
# Mesa's software OpenGL, loaded by libGL and libEGL when the program starts.
RUN_FILES = ["/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0",
             "/usr/lib/x86_64-linux-gnu/libEGL_mesa.so.0"]
TEST_PROGRAMS = ["Xvfb", "xvfb-run", "xdotool", "python3", "svn", "svnadmin", "srptool", "openssl", "glslangValidator",
                 "cjpeg", "djpeg", "dbus-daemon", "gnome-keyring-daemon", "ip", "unshare"]
TEST_PYTHON = ["xxhash", "cryptography"]
BENCH_PROGRAMS = ["python3", "Xvfb", "xvfb-run", "xdotool", "xprop", "love", "glmark2", "lua5.3", "luajit", "ftbench",
                  "tjbench", "nvcompress", "vpxdec", "opusdec"]
# lua-cjson, which the lua5.3 peer of bench/data_services requires.
BENCH_FILES = ["/usr/lib/x86_64-linux-gnu/lua/5.3/cjson.so"]

# name: (lists that must cover it, configure arguments, programs started, python modules, files loaded)
CONFIGS = {
    "run": (["engine"], ["--preset", "release", "-DKESH_BENCH=OFF"], RUN_PROGRAMS, [], RUN_FILES),
    "dev": (["engine", "tests"], ["--preset", "dev", "-DKESH_WERROR=ON"], RUN_PROGRAMS + TEST_PROGRAMS, TEST_PYTHON,
            RUN_FILES),
    "tsan": (["engine", "tests"], ["--preset", "tsan", "-DKESH_WERROR=ON"], TEST_PROGRAMS, TEST_PYTHON, RUN_FILES),
    "fuzz": (["engine", "tests"], ["--preset", "fuzz"], [], [], []),
    "bench": (["engine", "bench"], ["--preset", "release", "-DKESH_BENCH=ON"], RUN_PROGRAMS + BENCH_PROGRAMS, [],
              RUN_FILES + BENCH_FILES),
}

# pkg_check_modules keywords that are not module names.
PKG_KEYWORDS = {"REQUIRED", "QUIET", "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH", "IMPORTED_TARGET", "GLOBAL"}

# Programs are looked up where a fresh machine has them: a PATH of the machine's own (pyenv,
# /usr/local) would hide a package the lists lack.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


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
    """Installed package name -> (essential, priority, source package)."""
    out = run(["dpkg-query", "-W", "-f",
               "${Package}\t${db:Status-Abbrev}\t${Essential}\t${Priority}\t${source:Package}\n"]).stdout
    pkgs = {}
    for line in out.splitlines():
        name, status, essential, priority, source = (line.split("\t") + ["", "", "", ""])[:5]
        if status.startswith("ii"):
            pkgs[name] = (essential == "yes", priority, source or name)
    return pkgs


APT_DEPENDS = ["apt-cache", "depends", "--installed", "--no-recommends", "--no-suggests", "--no-conflicts",
               "--no-breaks", "--no-replaces", "--no-enhances"]
# package -> the installed packages it names in Depends and PreDepends (a virtual one's providers
# too), filled from one recursive apt-cache run: apt-cache is slow to start on a busy machine.
GRAPH = {}


def load_graph(roots):
    out = run(APT_DEPENDS + ["--recurse"] + sorted(roots)).stdout if roots else ""
    cur = None
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            cur = GRAPH.setdefault(line.strip().strip("<>").split(":")[0], set())
        elif line.startswith("    "):
            cur.add(line.strip().split(":")[0])
        else:
            kind, _, dep = line.strip().partition(": ")
            if kind.lstrip("|") in ("Depends", "PreDepends"):
                cur.add(dep.strip("<>").split(":")[0])


def closure(roots):
    """The installed packages reached from roots through Depends and PreDepends."""
    missing = {r for r in roots if r not in GRAPH}
    if missing:
        load_graph(missing)
    reached, todo = set(roots), list(roots)
    while todo:
        for d in GRAPH.get(todo.pop(), ()):
            if d not in reached:
                reached.add(d)
                todo.append(d)
    return reached


def direct_depends(pkgs):
    """package -> the installed packages it names in Depends and PreDepends."""
    closure(pkgs)
    return {p: GRAPH.get(p, set()) for p in pkgs}


def metapackages(pkgs):
    """The packages of pkgs (installed ones) that install no file of their own but documents:
    names for others, such as libboost-dev for libboost1.74-dev."""
    pkgs = sorted(pkgs)
    # One list a package, in the order asked, a blank line between two.
    blocks = run(["dpkg-query", "-L"] + pkgs).stdout.split("\n\n") if pkgs else []
    meta = set()
    for p, block in zip(pkgs, blocks):
        if not any(f and not f.startswith(("/usr/share/doc", "/usr/share/lintian")) and not os.path.isdir(f)
                   for f in block.splitlines()):
            meta.add(p)
    return meta


def outside(path, trees):
    return os.path.isabs(path) and not any(path == t or path.startswith(t + "/") for t in trees)


def pkgconfig_files(modules):
    """(.pc file, named by the build) of the modules and of every module they require."""
    seen, files, todo = set(), {}, [(m, True) for m in modules]
    while todo:
        m, direct = todo.pop()
        if m in seen and not direct:
            continue
        seen.add(m)
        r = run(["pkg-config", "--path", m])
        if r.returncode != 0:
            continue
        pc = r.stdout.strip()
        files[pc] = files.get(pc, False) or direct
        req = run(["pkg-config", "--print-requires", "--print-requires-private", m]).stdout
        todo.extend((line.split()[0], False) for line in req.splitlines() if line.split())
    return files


def find_lib(name):
    for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib", "/lib/x86_64-linux-gnu", "/lib"):
        for suffix in (".so", ".a"):
            p = os.path.join(d, "lib" + name + suffix)
            if os.path.exists(p):
                return p
    return None


def program_path(word):
    if "=" in word or word in ("cd", ":", "exit", "true", "false", "test", "[", "echo", "exec", "set"):
        return None
    return shutil.which(word, path=SYSTEM_PATH)


def own_finds():
    """The cache variables our find_library/find_file/find_program calls set, and the names of
    the packages our find_package calls ask for (upper case)."""
    variables, packages = set(), set()
    for root, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in ("build", ".git")]
        for f in files:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                with open(os.path.join(root, f), errors="replace") as fh:
                    text = fh.read()
                variables.update(re.findall(r"find_(?:library|file|program)\(\s*(\w+)", text))
                packages.update(p.upper() for p in re.findall(r"find_package\(\s*(\w+)", text))
    return variables, packages


def collect(build, trees, finds):
    """What one configured build uses: a list of (path, why, named by the build)."""
    variables, packages = finds
    found = []
    modules = []
    with open(os.path.join(build, "CMakeCache.txt")) as f:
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
                    ours = name in variables or name == "PKG_CONFIG_EXECUTABLE" or \
                        (re.search(r"_LIBRARY", name) is not None and name.split("_")[0].upper() in packages)
                    found.append((value, "cache " + name, ours and not os.path.isdir(value)))
    for pc, direct in sorted(pkgconfig_files(modules).items()):
        found.append((pc, "pkg-config" if not direct else "pkg-config module", direct))

    # The build lines: include folders, libraries, the programs of custom commands.
    with open(os.path.join(build, "build.ninja")) as f:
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
                        found.append((p, "custom command " + w, False))
                    first = "=" in w  # an environment assignment keeps the program to come
                if w.startswith("/") and outside(w, trees) and os.path.exists(w):
                    found.append((w, "custom command", False))
            continue
        for w in words:
            for flag in ("-isystem", "-I", "-L"):
                if w.startswith(flag) and len(w) > len(flag):
                    w = w[len(flag):]
            if w.startswith("-l") and what == "LINK_LIBRARIES":
                p = find_lib(w[2:])
                if p:
                    found.append((p, "link " + w, True))
            elif w.startswith("/") and outside(w, trees) and os.path.exists(w):
                # A library on a link line is one the build links by name.
                found.append((w, what.lower(), what == "LINK_LIBRARIES" and not os.path.isdir(w)))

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
                        found.append((p, "test command " + words[0], False))
                for w in words[1:]:
                    if w.startswith("/") and outside(w, trees) and os.path.exists(w):
                        found.append((w, "test argument", False))
    return found


def started(config):
    """The programs, python modules and files the configuration's scripts, tests or benchmarks
    start or load: (path, why, named) rows, and what is not there."""
    rows, absent = [], []
    _, _, programs, modules, files = CONFIGS[config]
    for prog in programs:
        p = program_path(prog)
        if p:
            rows.append((p, "program " + prog, True))
        else:
            absent.append("program " + prog)
    python = program_path("python3")
    for mod in modules:
        r = run([python, "-c", "import importlib.util as u; print(u.find_spec('%s').origin)" % mod]) if python else None
        if r and r.returncode == 0:
            rows.append((r.stdout.strip(), "python3 module " + mod, True))
        else:
            absent.append("python3 module " + mod)
    for path in files:
        if os.path.exists(path):
            rows.append((path, "loaded at run time", True))
        else:
            absent.append(path)
    return rows, absent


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
        p = os.path.normpath(os.path.join(os.path.dirname(p), os.readlink(p)))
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
    paths = sorted(paths)
    for i in range(0, len(paths), 2000):
        chunk = set(paths[i:i + 2000])
        out = run(["dpkg-query", "-S"] + paths[i:i + 2000]).stdout
        for line in out.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            pkgs, path = line.split(": ", 1)
            if path in chunk:
                result.setdefault(path, set()).update(p.strip().split(":")[0] for p in pkgs.split(","))
    return result


def map_paths(paths):
    """path -> set of owning packages (None: no package)."""
    names = {p: candidates(p) for p in paths}
    known = owners({n for c in names.values() for n in c})
    return {p: next((known[n] for n in names[p] if n in known), None) for p in paths}


def configure(name, args, scratch):
    build = os.path.join(scratch, name)
    return build, subprocess.Popen(["cmake"] + args + ["-B", build, "-S", SOURCE], cwd=SOURCE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def own_includes():
    """The names our sources include in angle brackets (<GL/gl.h>)."""
    names = set()
    for root, dirs, files in os.walk(SOURCE):
        dirs[:] = [d for d in dirs if d not in ("build", ".git", "corpus")]
        for f in files:
            if f.endswith((".cpp", ".h", ".c", ".hpp", ".inl")):
                with open(os.path.join(root, f), errors="replace") as fh:
                    names.update(re.findall(r"^\s*#\s*include\s*<([^>]+)>", fh.read(), re.M))
    return names


def built_deps(build, trees):
    """The headers a finished build read; one our sources include by name counts as named."""
    out = run(["ninja", "-C", build, "-t", "deps"]).stdout
    paths = {line.strip() for line in out.splitlines() if line.startswith("    /")}
    names = own_includes()
    rows = []
    for p in sorted(paths):
        if outside(p, trees):
            parts = p.split("/")
            named = any("/".join(parts[i:]) in names for i in range(1, len(parts)))
            rows.append((p, "header read by the build", named))
    return rows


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

    lists = {n: read_list(os.path.join(a.lists, n + ".txt")) for n in ("engine", "tests", "bench")}
    installed = installed_packages()
    base_roots = {p for p, (ess, prio, _) in installed.items() if ess or prio == "required"} | {"apt"}
    load_graph(base_roots | {p for l in lists.values() for p in l if p in installed})
    base = closure(base_roots)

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

    failures, notes = [], []
    scratch = tempfile.mkdtemp(prefix="check_setup.")
    trees = [SOURCE, scratch] + list(built.values())
    finds = own_finds()
    found = {}
    try:
        jobs = {}
        for n in names:
            absent = [p for l in CONFIGS[n][0] for p in lists[l] if p not in installed]
            if absent:
                notes.append("%s: not checked, its lists are not installed here (%s)" % (n, " ".join(absent)))
                continue
            # A build folder of earlier configures may keep cache entries no longer looked for:
            # the configure is always a fresh one, the build folder gives its headers.
            jobs[n] = configure(n, CONFIGS[n][1], scratch)
        for n, (build, proc) in jobs.items():
            if proc is not None:
                out = proc.communicate()[0]
                if proc.returncode != 0:
                    tail = "\n".join([l for l in out.splitlines() if l.strip()][-12:])
                    failures.append("%s: configure failed (cmake %s):\n%s" % (n, " ".join(CONFIGS[n][1]), tail))
                    continue
            found[n] = collect(build, trees, finds)
            rows, absent = started(n)
            found[n] += rows
            for x in absent:
                failures.append("%s: %s is not installed, and the lists should have brought it" % (n, x))
            if n in built:
                found[n] += built_deps(built[n], trees)
    finally:
        if a.keep:
            print("check_setup: scratch folder " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)

    mapped = map_paths({p for f in found.values() for p, _, _ in f})
    needs = {}  # missing package -> {configuration: [(path, why)]}
    indirect = {}  # package the build names, reached only through another one -> {configuration: [...]}
    closures = {}
    every = {p for l in lists.values() for p in l if p in installed}
    deps_all, meta_all = direct_depends(every), metapackages(every)
    for n in found:
        key = tuple(CONFIGS[n][0])
        listed = {p for l in key for p in lists[l] if p in installed}
        if key not in closures:
            closures[key] = closure(listed) | base
        have = closures[key]
        # A listed package stands for a part of itself it depends on (python3 for
        # python3-minimal) and for the libraries of its own source (libtbb-dev for libtbb12, whose
        # library the link lines name), a metapackage for what it depends on.
        deps, meta = deps_all, meta_all & listed
        stands_for = {d for l in listed for d in deps.get(l, ()) if d in installed and (
                      l in meta or (installed[d][2] == installed[l][2] and (d.startswith(l + "-") or
                                                                             not d.endswith("-dev"))))}
        # The compilers' own headers and libraries (the C and C++ libraries', the sanitizers'
        # interfaces) come with the compilers.
        toolchain = closure({p for p in ("build-essential", "clang", "libclang-rt-14-dev") if p in listed})
        for path, why, named in found[n]:
            pk = mapped[path]
            if pk is None:
                if not os.path.isdir(path):
                    needs.setdefault("(no package)", {}).setdefault(n, []).append((path, why))
            elif not (pk & have):
                needs.setdefault(" or ".join(sorted(pk)), {}).setdefault(n, []).append((path, why))
            elif named and not (pk & (listed | base | stands_for)) and not (why.startswith(("header", "link")) and pk & toolchain):
                # A library is listed by its development package (libdraco-dev for libdraco7).
                dev = {q for q in installed if q.endswith("-dev") and GRAPH.get(q, set()) & pk and
                       any(installed[q][2] == installed[o][2] for o in pk if o in installed)}
                indirect.setdefault(" or ".join(sorted(dev or pk)), {}).setdefault(n, []).append((path, why))
        print("check_setup: %s: %d files from %d packages" %
              (n, len({p for p, _, _ in found[n]}), len({x for p, _, _ in found[n] for x in mapped[p] or () if x in have})))

    # A missing package that another missing one pulls in is named beside that one.
    pulled = {}
    for pkg in needs:
        if pkg in installed:
            for other in closure({pkg}) - {pkg}:
                if other in needs:
                    pulled.setdefault(other, pkg)

    def uses_text(by):
        uses = list(dict.fromkeys(u for n in by for u in by[n]))
        lines = ["  %s (%s)" % (p, w) for p, w in uses[:4]]
        if len(uses) > 4:
            lines.append("  ... and %d more" % (len(uses) - 4))
        return lines

    def destination(by):
        # The list of the first command that needs it: run.sh's engine list covers the others.
        dest = ["engine"] if "run" in by else sorted({CONFIGS[n][0][-1] for n in by})
        return " and ".join(d + ".txt" for d in dest)

    named = []
    for pkg, by in sorted(needs.items()):
        if pkg in pulled and pulled[pkg] not in pulled:
            continue
        lines = uses_text(by)
        also = sorted(o for o, b in pulled.items() if b == pkg)
        if also:
            lines.append("  (it also brings %s, which the build uses)" % " ".join(also))
        if pkg == "(no package)":
            failures.append("files no package installed (a fresh machine lacks them), used by %s:\n%s"
                            % (", ".join(by), "\n".join(lines)))
            continue
        failures.append("%s is not in the set-up lists: list it in %s (used by %s); the build uses\n%s"
                        % (pkg, destination(by), ", ".join(by), "\n".join(lines)))
        named.append(pkg)
    for pkg, by in sorted(indirect.items()):
        failures.append("%s is not in the set-up lists, only brought by another package: list it in %s, the build "
                        "names it (used by %s):\n%s" % (pkg, destination(by), ", ".join(by), "\n".join(uses_text(by))))
        named.append(pkg)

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
