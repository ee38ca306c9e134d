"""The npm packages: @brindlecove/cli, and @brindlecove/cli-<os>-<cpu> for each system
whose release file is present, packed with `npm pack` into OUTPUT.

Each system package holds that system's program, with os and cpu fields so that npm
installs it only there. The main package names them all as optional dependencies and
carries the `brindlecove` command: a Node.js fallback that its postinstall script
replaces with the native program (npm/install.js says why).
"""
import json
import subprocess
from pathlib import Path

from systems import Archive

SCOPE = "@brindlecove"
MAIN = f"{SCOPE}/cli"
HERE = Path(__file__).parent / "npm"
COMMON = {
    "description": "Command-line client of the Brindle Cove publisher service",
    "homepage": "https://brindlecove.com/cli",
    "license": "UNLICENSED",
}
# The main package's own files, beside its package.json.
MAIN_FILES = ("bin/brindlecove", "install.js", "lib/native.js")


def write_json(path, value):
    path.write_text(json.dumps(value, indent=2) + "\n")
    path.chmod(0o644)


def write_file(path, data, mode):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(mode)


def readme(text):
    return f"# brindlecove\n\n{text}\n\nSee {COMMON['homepage']}.\n".encode()


def system_package(system, program, version, directory):
    executable = "brindlecove.exe" if system.npm_os == "win32" else "brindlecove"
    write_file(directory / "bin" / executable, program, 0o755)
    write_file(directory / "README.md",
               readme(f"The `brindlecove` program for {system.npm}, installed by {MAIN}."), 0o644)
    write_json(directory / "package.json", {
        "name": f"{SCOPE}/cli-{system.npm}",
        "version": version,
        **COMMON,
        "os": [system.npm_os],
        "cpu": [system.npm_cpu],
        # Package managers that keep packages zipped must unpack it to run the program.
        "preferUnplugged": True,
    })


def main_package(systems, version, directory):
    for name in MAIN_FILES:
        mode = 0o755 if name.startswith("bin/") else 0o644
        write_file(directory / name, (HERE / name).read_bytes(), mode)
    write_file(directory / "README.md", readme(
        "The Brindle Cove CLI: `npm install -g @brindlecove/cli`, then `brindlecove help`;"
        " or `npx @brindlecove/cli help`."), 0o644)
    write_json(directory / "package.json", {
        "name": MAIN,
        "version": version,
        **COMMON,
        "bin": {"brindlecove": "bin/brindlecove"},
        "scripts": {"postinstall": "node install.js"},
        "optionalDependencies": {f"{SCOPE}/cli-{s.npm}": version for s in systems},
        "engines": {"node": ">=16"},
    })


def pack(directories, output):
    """npm pack of every directory, in one start of npm."""
    subprocess.run(["npm", "pack", "--silent", "--pack-destination", str(output.resolve()),
                    *(str(d.resolve()) for d in directories)], check=True, stdout=subprocess.DEVNULL)


def packages(systems, release_dir, version, output, work):
    """Writes every package into WORK and its npm tarball into OUTPUT."""
    output.mkdir(parents=True, exist_ok=True)
    directories = []
    for system in systems:
        program = Archive(release_dir / system.release_name(version)).read(system.binary)
        directory = work / f"cli-{system.npm}"
        system_package(system, program, version, directory)
        directories.append(directory)
    main = work / "cli"
    main_package(systems, version, main)
    directories.append(main)
    pack(directories, output)
