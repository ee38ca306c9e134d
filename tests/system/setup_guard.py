#!/usr/bin/env python3
"""Checks that a fresh Debian machine gets every program the build and the tests run.

scripts/setup.sh is the only thing a new machine runs before building, so every program
run from outside the repository must come from a package it installs (directly or as a
dependency) or from a minimal Debian system. Two checks, both made on the machine at hand,
where the programs are installed:

  - each program of scripts/programs.txt is found, belongs to the Debian package that the
    list names, and that package is one that setup installs;
  - the repository's scripts, CMake files, Makefile and test drivers are scanned for the
    programs they start (the first word of a shell command, the program of a subprocess
    call, a CMake COMMAND); any such program that exists here and comes from a package
    outside that set fails the check, so a new tool shows up on its author's machine even
    before anyone else tries a fresh one.

Programs that come from no Debian package (a Node.js or Python installed by other means)
are left alone: they say nothing about what setup installs. A program that the list says
comes from npm (npm:DIR, a compiler of the cross builds) must lie in DIR's node_modules,
in a package that DIR's lock file pins by its hash, as `npm ci` installs it.

  setup_guard.py REPO_ROOT
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path


def installed_packages():
    """Every installed package with its relations, from dpkg's own records."""
    fields = "${Package}\t${Status}\t${Essential}\t${Priority}\t${Pre-Depends}, ${Depends}\t${Provides}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True,
                         check=True).stdout
    packages = {}
    for line in out.splitlines():
        name, status, essential, priority, depends, provides = line.split("\t")
        if not status.endswith(" installed"):
            continue
        packages[name] = {
            "minimal": essential == "yes" or priority == "required",
            "depends": [[alt.split()[0].split(":")[0] for alt in group.split("|")]
                        for group in depends.split(",") if group.strip()],
            "provides": [p.split()[0] for p in provides.split(",") if p.strip()],
        }
    return packages


def closure(roots, packages):
    """The installed packages that installing ROOTS brings: each dependency group is met by
    whichever of its alternatives (or of the packages providing one) is installed."""
    providers = {}
    for name, info in packages.items():
        providers.setdefault(name, []).append(name)
        for virtual in info["provides"]:
            providers.setdefault(virtual, []).append(name)
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for candidate in providers.get(name, []):
            if candidate in seen:
                continue
            seen.add(candidate)
            for group in packages[candidate]["depends"]:
                met = [p for alt in group for p in providers.get(alt, [])]
                todo.extend(met[:1])
    return seen


def file_owners():
    """Each path that an installed package holds, with the package: dpkg's file lists, read
    once (one `dpkg-query -S` per program would read them all every time)."""
    owners = {}
    for listing in Path("/var/lib/dpkg/info").glob("*.list"):
        package = listing.stem.split(":")[0]
        for path in listing.read_text(errors="replace").splitlines():
            owners.setdefault(path, package)
    return owners


def owner(path, owners):
    """The package that installed PATH, or None; tries the link itself, what it points to
    (alternatives), and the other side of the /usr merge."""
    real = os.path.realpath(path)
    for candidate in (path, real):
        for form in (candidate, candidate[len("/usr"):] if candidate.startswith("/usr/")
                     else "/usr" + candidate):
            if form in owners:
                return owners[form]
    return None


# What `make test` installs: every program of these kinds must be here. The others (bench,
# fuzz) are checked where they are installed.
REQUIRED_KINDS = {"make", "build", "tests", "windows", "arm64", "zig"}


def listed_programs(root):
    """scripts/programs.txt: program, its package (or alternatives a|b), whether `make test`
    needs it, extra directories."""
    rows = []
    for line in (root / "scripts/programs.txt").read_text().splitlines():
        fields = line.split("#")[0].split()
        if fields:
            required = bool(REQUIRED_KINDS & set(fields[2].split(",")))
            extra_dirs = [str(root / d) for d in fields[3:]]  # relative ones in the repository
            rows.append((fields[0], fields[1].split("|"), required, extra_dirs))
    return rows


def npm_pinned(root, directory, path):
    """Whether PATH lies in a package that `npm ci` installs in DIRECTORY of the repository,
    pinned by a hash in the lock file there."""
    base = (root / directory).resolve()
    try:
        relative = Path(path).resolve().relative_to(base).as_posix()
        packages = json.loads((base / "package-lock.json").read_text())["packages"]
    except (ValueError, OSError, KeyError, json.JSONDecodeError):
        return False
    return any(relative.startswith(name + "/") and info.get("integrity")
               for name, info in packages.items() if name.startswith("node_modules/"))


# Shell builtins that also exist as programs: the shell never starts those.
SHELL_BUILTINS = {"echo", "printf", "test", "true", "false", "kill", "pwd", "["}
SHELL_PREFIXES = {"if", "then", "else", "elif", "do", "while", "until", "!", "exec", "time",
                  "command", "env", "nohup", "xargs", "sudo", "{", "(", "function"}
SHELL_WORD = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*$")


def shell_commands(text):
    """The first word of every simple command of a shell text: a rough reading that is right
    for the plain scripts here."""
    for line in text.splitlines():
        line = line.split(" #")[0]
        if line.lstrip().startswith("#"):
            continue
        for segment in re.split(r"\|\||&&|[|;`]|\$\(|\(", line):
            words = segment.split()
            while words and (words[0] in SHELL_PREFIXES or "=" in words[0]
                             or words[0].startswith("-")):
                words.pop(0)
            if words and words[0] == "timeout" and len(words) > 1:
                words = words[2:]
            if words and SHELL_WORD.match(words[0]):
                yield words[0]


CALLS = [
    # Python and JavaScript: the program of a subprocess call
    re.compile(r"""\b(?:run|Popen|check_call|check_output|call|spawn|spawnSync|execFile|execFileSync|execSync|exec)\(\s*\[?\s*['"`]([A-Za-z0-9][A-Za-z0-9._+-]*)"""),
    # CMake
    re.compile(r"\bCOMMAND\s+([A-Za-z0-9][A-Za-z0-9._+-]*)"),
    re.compile(r"\bfind_program\(\s*\w+\s+(?:NAMES\s+)?([A-Za-z0-9][A-Za-z0-9._+-]*)"),
]


def started_programs(root):
    """(program, file) for every program the repository's build and test files start."""
    files = subprocess.run(["git", "-C", str(root), "ls-files"], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    for name in files:
        path = root / name
        if name.startswith("sandbox/") and "node_modules" in name or not path.is_file():
            continue
        try:
            text = path.read_text()
        except (UnicodeDecodeError, OSError):
            continue
        if name.endswith(".sh") or name == ".ci/run":
            for program in shell_commands(text):
                yield program, name
        elif name == "Makefile":
            recipes = "\n".join(l[1:] for l in text.splitlines() if l.startswith("\t"))
            for program in shell_commands(recipes):
                yield program, name
        if name.endswith((".py", ".mjs", ".js", ".cmake")) or name.endswith("CMakeLists.txt"):
            for pattern in CALLS:
                for match in pattern.finditer(text):
                    yield match.group(1), name


def main():
    root = Path(sys.argv[1]).resolve()
    packages = installed_packages()
    owners = file_owners()
    setup_list = subprocess.run(["bash", str(root / "scripts/setup.sh"), "--list"],
                                capture_output=True, text=True, check=True).stdout.split()
    installs = closure(setup_list, packages)
    allowed = installs | {name for name, info in packages.items() if info["minimal"]}
    failures = []

    listed = {}
    for program, choices, required, extra_dirs in listed_programs(root):
        listed[program] = choices
        path = shutil.which(program, path=os.pathsep.join([os.environ["PATH"], *extra_dirs]))
        npm_dir = choices[0][len("npm:"):] if choices[0].startswith("npm:") else None
        if not path:
            if required:
                how = (f"run npm ci in {npm_dir}" if npm_dir else
                       f"Debian package {choices[0]}: run scripts/setup.sh")
                failures.append(f"{program}: not found ({how})")
            continue
        if npm_dir:
            if not npm_pinned(root, npm_dir, path):
                failures.append(f"{program}: {path} is not in a package that "
                                f"{npm_dir}/package-lock.json pins by its hash")
            continue
        found_in = owner(path, owners)
        # The file may sit in a dependency of the package named (python3-minimal for python3).
        if found_in and found_in not in closure(choices, packages):
            failures.append(f"{program}: {path} comes from the package {found_in}, which "
                            f"{' or '.join(choices)} does not bring, as scripts/programs.txt says")
        elif found_in and found_in not in installs:
            failures.append(f"{program}: its package {found_in} is not installed by "
                            "scripts/setup.sh")

    reported = set()
    for program, where in started_programs(root):
        if program in listed or program in reported or program in SHELL_BUILTINS:
            continue
        path = shutil.which(program)
        package = owner(path, owners) if path else None
        if package and package not in allowed:
            reported.add(program)
            failures.append(f"{program} (run by {where}): its package {package} is not installed "
                            "by scripts/setup.sh; add it there and to scripts/programs.txt")

    for failure in failures:
        print(failure, file=sys.stderr)
    if failures:
        return 1
    print(f"setup_guard: {len(listed)} listed programs and every program the scripts start "
          f"come from the {len(setup_list)} packages of scripts/setup.sh or a minimal system")
    return 0


if __name__ == "__main__":
    sys.exit(main())
