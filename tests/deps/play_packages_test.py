#!/usr/bin/python3
"""`make play` on a machine with only the play packages: the release build of a copy of the
sources, configured and built as `make build` does and then started in a terminal, runs under
strace; every file it executes or opens is mapped to the Debian package that ships it, and
each such package must be one of scripts/install-deps' play list, something those depend
on, or a package every Debian system has (Essential). Usage: play_packages_test.py SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source = os.path.abspath(sys.argv[1])


def play_list():
    listed = subprocess.run([os.path.join(source, "scripts/install-deps"), "--list", "play"],
                            check=True, capture_output=True, text=True).stdout.split()
    if not listed:
        sys.exit("install-deps --list play printed no packages")
    return listed


def installed_packages():
    """Name -> (essential, the alternatives of each dependency, what it provides)."""
    out = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}\t${Essential}\t"
         "${Pre-Depends}, ${Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    packages = {}
    for line in out.splitlines():
        status, name, essential, depends, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        alternatives = []
        for clause in depends.split(","):
            names = [re.sub(r"[\s(:].*", "", a.strip()) for a in clause.split("|")]
            names = [n for n in names if n]
            if names:
                alternatives.append(names)
        provided = [re.sub(r"[\s(:].*", "", p.strip()) for p in provides.split(",") if p.strip()]
        packages[name] = (essential == "yes", alternatives, provided)
    return packages


def closure(roots, packages):
    """The packages `roots` bring with them, as installed here: each dependency by every
    installed package that is or provides one of its alternatives."""
    providers = {}
    for name, (_, _, provided) in packages.items():
        providers.setdefault(name, set()).add(name)
        for p in provided:
            providers.setdefault(p, set()).add(name)
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen or name not in packages:
            continue
        seen.add(name)
        for alternatives in packages[name][1]:
            for alternative in alternatives:
                todo.extend(providers.get(alternative, ()))
    return seen


def traced_files(work):
    """Every file the configure, the build and a start of the game executed or opened."""
    tree = os.path.join(work, "src")
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, text=True)
    if listed.returncode == 0:
        for name in filter(None, listed.stdout.split("\0")):
            if os.path.isfile(os.path.join(source, name)):
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(source, name), os.path.join(tree, name))
    else:
        shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build*", "node_modules"))
    log = os.path.join(work, "strace.log")
    # The game starts in a terminal of its own (script's), draws its first screen and is
    # ended by timeout; the status of that start is not the point, what it opened is.
    steps = ("cmake --preset release >/dev/null && cmake --build --preset release -j 4 && "
             "./build/krv --version >/dev/null && "
             "{ sleep 3 | TERM=xterm timeout 2 script -qec './build/krv --mute' /dev/null "
             ">/dev/null; true; }")
    traced = subprocess.run(
        ["strace", "-f", "-qq", "-o", log, "-e", "trace=execve,open,openat",
         "-e", "status=successful", "sh", "-c", steps],
        cwd=tree, capture_output=True, text=True)
    if traced.returncode != 0:
        sys.exit("the release build failed:\n" + traced.stdout + traced.stderr)
    paths = set()
    pattern = re.compile(r'(?:execve|openat|open)\((?:AT_FDCWD, )?"(/[^"]+)"')
    with open(log, errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                paths.add(m.group(1))
    skip = (work, "/proc/", "/sys/", "/dev/", "/tmp/")
    paths = {os.path.normpath(p) for p in paths if not p.startswith(skip) and os.path.isfile(p)}
    return {p for p in paths if not read_when_present(p)} - plugin_libraries(paths)


def read_when_present(path):
    """Files the tools take when they are there and do without otherwise: whatever lies in
    the linker's plugin directory, the messages' translations, the time zone."""
    return ("/bfd-plugins/" in path or path.startswith("/usr/share/locale/")
            or path == "/etc/localtime")


def plugin_libraries(paths):
    """The libraries that the linker's plugins (another toolchain's, when one is installed)
    bring in: needed by the plugins alone."""
    libraries = set()
    for plugin in (p for p in paths if "/bfd-plugins/" in p):
        out = subprocess.run(["ldd", plugin], capture_output=True, text=True).stdout
        for m in re.finditer(r"=> (/\S+)", out):
            libraries.add(os.path.normpath(m.group(1)))
            libraries.add(os.path.realpath(m.group(1)))
    return {p for p in paths if p in libraries or os.path.realpath(p) in libraries}


def owners(paths):
    """Package of each file that a package ships, trying the path as opened, the file it
    links to, and its other name on a merged /usr."""
    def names(path):
        real = os.path.realpath(path)
        for p in (path, real):
            yield p
            if p.startswith("/usr/"):
                yield p[4:]
            else:
                yield "/usr" + p

    found = {}
    pending = {p: list(dict.fromkeys(names(p))) for p in paths}
    while pending:
        batch = {p: c.pop(0) for p, c in pending.items()}
        out = subprocess.run(["dpkg-query", "-S", *batch.values()], capture_output=True,
                             text=True).stdout
        owner_of = {}
        for line in out.splitlines():
            pkgs, _, path = line.partition(": ")
            if path and "diversion" not in pkgs:
                owner_of[path] = [p.split(":")[0] for p in pkgs.split(", ")]
        pending = {p: c for p, c in pending.items()
                   if not owner_of.get(batch[p]) and c}
        for p, candidate in batch.items():
            if owner_of.get(candidate):
                found[p] = owner_of[candidate]
    return found


def main():
    for tool in ("strace", "script", "dpkg-query"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (scripts/install-deps test installs it)")
    packages = installed_packages()
    play = play_list()
    missing = [p for p in play if p not in packages]
    if missing:
        sys.exit("play packages not installed here: " + " ".join(missing))
    essential = [n for n, (e, _, _) in packages.items() if e]
    enough = closure(play, packages) | closure(essential, packages)
    with tempfile.TemporaryDirectory(prefix="krv_play_packages_") as work:
        files = traced_files(work)
    if not any(f.endswith("/consolefonts/Uni2-VGA16.psf.gz") for f in files):
        sys.exit("the trace shows no console font read: the icons were not drawn")
    used = owners(files)
    needed = {}
    for path, pkgs in used.items():
        # A file that several packages ship (a shared directory's) needs only one of them.
        if not any(p in enough for p in pkgs):
            needed.setdefault(" | ".join(pkgs), []).append(path)
    print(f"{len(files)} files used, {len(used)} of them from "
          f"{len({p for ps in used.values() for p in ps})} packages")
    for pkgs, paths in sorted(needed.items()):
        print(f"not brought by the play list: {pkgs}, for {sorted(paths)[0]}"
              + (f" and {len(paths) - 1} more" if len(paths) > 1 else ""))
    return 1 if needed else 0


if __name__ == "__main__":
    sys.exit(main())
