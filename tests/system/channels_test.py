#!/usr/bin/env python3
"""The packages of the package channels (packaging/channels), made from a release as
`make release` makes them, and used the way their package managers use them.

Two releases are made in a scratch directory:
  - this build's: the Linux x86-64 tarball (cpack) and a stand-in Windows zip, since the
    Windows program runs here only under wine. Its packages are installed and run:
    npm (`npm install -g` into a scratch prefix from the tarballs alone, with and without
    install scripts, and npx), pip (a scratch virtual environment) and the Homebrew
    formula's `test do`, each program found through PATH and called against the sandbox;
  - a release of all five systems, each file holding a stand-in program of its own and
    the other files of this build's tarball (the macOS one in another layout): every
    channel must make each system's package from its own file (Homebrew url, sha256 and
    install paths, npm os/cpu and program, wheel tags and program).
    The systems whose files are missing from the first release get no package there.

No Homebrew can run here: ruby checks the formula's syntax, and a stand-in of Homebrew's
formula language (homebrew_harness.rb) reads it as Homebrew would on each system.

    channels_test.py --build BUILD_DIR --source REPO_ROOT
"""
import argparse
import base64
import hashlib
import io
import json
import os
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import urllib.request
import zipfile
from pathlib import Path

ARGS = None
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from terminal import Sandbox, require_sandbox_packages  # noqa: E402

EPOCH = "1700000000"
URL_PREFIX = "https://downloads.example/{version}/"
# Nothing may reach the network: npm gets its packages from the tarballs given, and any
# lookup it tries anyway goes to a port of this machine that nobody listens on.
NPM_OFFLINE = ["--offline", "--registry", "http://127.0.0.1:9/", "--no-audit", "--no-fund"]
LINUX_X64_TAGS = "manylinux_2_17_x86_64.manylinux2014_x86_64.musllinux_1_1_x86_64"

# Each system: its release file, its npm os and cpu, its wheel tags, where Homebrew uses it.
SYSTEMS = {
    "linux-x64": ("linux-x86_64.tar.gz", "linux", "x64", LINUX_X64_TAGS, ("linux", "intel")),
    "linux-arm64": ("linux-arm64.tar.gz", "linux", "arm64",
                    "manylinux_2_17_aarch64.manylinux2014_aarch64.musllinux_1_1_aarch64", ("linux", "arm")),
    "darwin-arm64": ("macos-universal.tar.gz", "darwin", "arm64", "macosx_11_0_arm64", ("macos", "arm")),
    "darwin-x64": ("macos-universal.tar.gz", "darwin", "x64", "macosx_11_0_x86_64", ("macos", "intel")),
    "win32-x64": ("windows-x86_64.zip", "win32", "x64", "win_amd64", None),
}


def run(args, **options):
    return subprocess.run(args, check=True, capture_output=True, text=True, **options)


def with_epoch():
    return {**os.environ, "SOURCE_DATE_EPOCH": EPOCH}


def write_zip(path, program):
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in (("brindlecove.exe", program), ("README.md", b"readme"),
                           ("brindlecove.ps1", b"# completion"), ("catalogue.json", b"{}")):
            archive.writestr(name, data)


def flat(path):
    """Another layout a tarball may have: bin/, and every other file at the top."""
    if path.startswith("bin/"):
        return path
    return "brindlecove.bash" if path.endswith("completions/brindlecove") else path.rsplit("/", 1)[-1]


def retarball(source, path, program, layout=None):
    """The files of the tarball SOURCE in a tarball named PATH, its program replaced by
    PROGRAM, each file at LAYOUT(its path below the top directory) if LAYOUT is given."""
    top = path.name[:-len(".tar.gz")]
    with tarfile.open(source) as original, tarfile.open(path, "w:gz") as copy:
        for member in original.getmembers():
            if not member.isfile():
                continue
            inner = member.name.split("/", 1)[1]
            data = program if inner == "bin/brindlecove" else original.extractfile(member).read()
            member.name, member.size = f"{top}/{layout(inner) if layout else inner}", len(data)
            copy.addfile(member, io.BytesIO(data))


class Release:
    """Release files in DIRECTORY/release, and the channel packages made from them in
    DIRECTORY/dist."""

    def __init__(self, directory, version, programs):
        self.version, self.programs = version, programs
        self.dir = directory / "release"
        self.out = directory / "dist"
        run([sys.executable, str(ARGS.source / "packaging/channels/make_channels.py"),
             str(self.dir), str(self.out), "--url-prefix", URL_PREFIX], env=with_epoch())

    def file(self, system):
        return self.dir / f"brindlecove-{self.version}-{SYSTEMS[system][0]}"

    def npm_tarball(self, name):
        return self.out / "npm" / f"brindlecove-{name}-{self.version}.tgz"

    def wheel(self, system):
        return self.out / "pypi" / f"brindlecove-{self.version}-py3-none-{SYSTEMS[system][3]}.whl"


def this_build(work):
    """This build's Linux x86-64 tarball and a stand-in Windows zip; unpacks the tarball's
    program as RELEASE.program."""
    cpack = run(["cpack", "-G", "TGZ", "--config", str(ARGS.build / "CPackConfig.cmake"),
                 "-B", str(work / "cpack")], env=with_epoch())
    tarball = next((work / "cpack").glob("brindlecove-*-linux-x86_64.tar.gz"), None)
    assert tarball, cpack.stdout
    version = tarball.name.split("-")[1]
    (work / "release").mkdir(parents=True)
    tarball = tarball.rename(work / "release" / tarball.name)
    write_zip(work / "release" / f"brindlecove-{version}-windows-x86_64.zip", b"MZ stand-in")
    with tarfile.open(tarball) as archive:
        archive.extractall(work / "unpacked")
    unpacked = next((work / "unpacked").iterdir())
    program = unpacked / "bin" / "brindlecove"
    release = Release(work, version, {"linux-x64": program.read_bytes(), "win32-x64": b"MZ stand-in"})
    release.unpacked, release.program = unpacked, program
    return release


def all_systems(work, model):
    """Every system's file, each with a program of its own; the tarballs hold the files of
    MODEL's, the macOS one in another layout."""
    (work / "release").mkdir(parents=True)
    programs = {system: f"stand-in program of {system}".encode() for system in SYSTEMS}
    # The two Macs share the universal file.
    programs["darwin-x64"] = programs["darwin-arm64"]
    for system, (suffix, *_) in SYSTEMS.items():
        path = work / "release" / f"brindlecove-{model.version}-{suffix}"
        if system == "win32-x64":
            write_zip(path, programs[system])
        else:
            retarball(model.file("linux-x64"), path, programs[system],
                      flat if system.startswith("darwin") else None)
    return Release(work, model.version, programs)


RELEASE = ALL = WORK = None


def setUpModule():
    global RELEASE, ALL, WORK
    require_sandbox_packages(str(ARGS.source / "sandbox"), "channels_test")
    WORK = tempfile.TemporaryDirectory()
    RELEASE = this_build(Path(WORK.name) / "build")
    ALL = all_systems(Path(WORK.name) / "all", RELEASE)


def tearDownModule():
    WORK.cleanup()


def wait_for_tool_call(url):
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # never a proxy
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with direct.open(f"{url}/sandbox/requests") as answer:
            if any(entry["tool"] for entry in json.load(answer)):
                return
        time.sleep(0.1)
    raise AssertionError("the sandbox saw no tool call within 60 seconds")


class ProgramThroughPath:
    """Checks that a `brindlecove` found through PATH behaves as the program itself."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox = Sandbox(str(ARGS.source / "sandbox"))

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()

    def environment(self, bin_dir):
        home = tempfile.mkdtemp(dir=WORK.name)
        return {"PATH": f"{bin_dir}:{os.environ['PATH']}", "HOME": home,
                "BRINDLECOVE_URL": self.sandbox.url}

    def assert_runs_as_program(self, bin_dir):
        env = self.environment(bin_dir)
        # version, a call to the sandbox, and a usage error with its exit code 2.
        for args, code in ((["version"], 0), (["about"], 0), (["frobnicate"], 2)):
            with self.subTest(args=args):
                direct = subprocess.run([str(RELEASE.program), *args], capture_output=True, env=env)
                found = subprocess.run(["brindlecove", *args], capture_output=True, env=env)
                self.assertEqual((found.returncode, found.stdout, found.stderr),
                                 (code, direct.stdout, direct.stderr))


class Homebrew(unittest.TestCase):
    def harness(self, release, place, *unpacked):
        formula = release.out / "homebrew/Formula/brindlecove.rb"
        out = run(["ruby", str(HERE / "homebrew_harness.rb"), str(formula), *place,
                   *map(str, unpacked)]).stdout
        return json.loads(out)

    def test_ruby_reads_it(self):
        for release in (RELEASE, ALL):
            run(["ruby", "-c", str(release.out / "homebrew/Formula/brindlecove.rb")])

    def test_each_system_gets_its_tarball(self):
        prefix = URL_PREFIX.format(version=RELEASE.version)
        for release in (RELEASE, ALL):
            for system, (*_, place) in SYSTEMS.items():
                if not place:
                    continue
                with self.subTest(release=release.dir, system=system):
                    seen = self.harness(release, place)
                    file = release.file(system)
                    # A system whose file the release lacks gets no url at all.
                    expected = (([prefix + file.name], [hashlib.sha256(file.read_bytes()).hexdigest()])
                                if file.exists() else ([], []))
                    self.assertEqual((seen.get("url", []), seen.get("sha256", [])), expected)
                    self.assertEqual(seen["version"], [release.version])

    def test_installs_what_the_tarballs_hold(self):
        for system, (*_, place) in SYSTEMS.items():
            if not place:
                continue
            with self.subTest(system=system), tarfile.open(ALL.file(system)) as archive:
                files = {m.name.split("/", 1)[1] for m in archive.getmembers() if m.isfile()}
                installs = {tuple(row) for row in self.harness(ALL, place)["installs"]}
                self.assertLessEqual({path for _, path in installs}, files)
                self.assertEqual({place for place, _ in installs},
                                 {"bin", "man1", "bash_completion", "zsh_completion", "fish_completion", "doc"})
                self.assertIn(("bin", "bin/brindlecove"), installs)
                self.assertIn("catalogue.json", {Path(path).name for _, path in installs})

    def test_its_test_runs_version_and_help(self):
        seen = self.harness(RELEASE, ("linux", "intel"), RELEASE.unpacked)
        self.assertEqual([c.split("/")[-1] for c in seen["commands"]],
                         ["brindlecove version", "brindlecove help"])
        self.assertEqual(len(seen["matched"]), 2)


def npm_package(release, name):
    with tarfile.open(release.npm_tarball(name)) as archive:
        files = {m.name: archive.extractfile(m).read() for m in archive.getmembers() if m.isfile()}
        modes = {m.name: m.mode for m in archive.getmembers()}
    return json.loads(files["package/package.json"]), files, modes


class Npm(ProgramThroughPath, unittest.TestCase):
    def install(self, *options):
        prefix = Path(tempfile.mkdtemp(dir=WORK.name))
        run(["npm", "install", "-g", "--prefix", str(prefix), "--cache", str(prefix / "cache"),
             *NPM_OFFLINE, *options, str(RELEASE.npm_tarball("cli-linux-x64")),
             str(RELEASE.npm_tarball("cli"))])
        return prefix

    def test_a_package_per_system_of_the_release(self):
        for release in (RELEASE, ALL):
            systems = [s for s in SYSTEMS if s in release.programs]
            with self.subTest(systems=systems):
                main, _, _ = npm_package(release, "cli")
                self.assertEqual(main["optionalDependencies"],
                                 {f"@brindlecove/cli-{s}": release.version for s in systems})
                self.assertEqual(main["bin"], {"brindlecove": "bin/brindlecove"})
                self.assertEqual(sorted(p.name for p in (release.out / "npm").iterdir()),
                                 sorted(release.npm_tarball(n).name for n in ["cli", *(f"cli-{s}" for s in systems)]))
                for system in systems:
                    package, files, modes = npm_package(release, f"cli-{system}")
                    _, os_name, cpu, *_ = SYSTEMS[system]
                    self.assertEqual((package["name"], package["version"], package["os"], package["cpu"]),
                                     (f"@brindlecove/cli-{system}", release.version, [os_name], [cpu]))
                    self.assertNotIn("bin", package)
                    program = f"package/bin/brindlecove{'.exe' if os_name == 'win32' else ''}"
                    self.assertEqual(files[program], release.programs[system])
                    self.assertEqual(modes[program] & 0o111, 0o111)

    def test_installed_command_is_the_native_program(self):
        prefix = self.install()
        # No Node.js on the way: what PATH finds is the program's own bytes.
        self.assertEqual((prefix / "bin/brindlecove").resolve().read_bytes(), RELEASE.program.read_bytes())
        self.assert_runs_as_program(prefix / "bin")

    def test_without_install_scripts_the_fallback_runs_it(self):
        prefix = self.install("--ignore-scripts")
        self.assertTrue((prefix / "bin/brindlecove").resolve().read_text().startswith("#!/usr/bin/env node"))
        self.assert_runs_as_program(prefix / "bin")
        # SIGTERM to the fallback reaches the program, which ends its call and exits 143,
        # rather than Node.js dying and leaving the program behind.
        slow = Sandbox(str(ARGS.source / "sandbox"), "--delay-ms", "60000", "--record")
        try:
            env = {**self.environment(prefix / "bin"), "BRINDLECOVE_URL": slow.url}
            process = subprocess.Popen(["brindlecove", "about"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_for_tool_call(slow.url)
            process.send_signal(signal.SIGTERM)
            _, stderr = process.communicate(timeout=60)
        finally:
            slow.stop()
        self.assertEqual(process.returncode, 143, stderr)

    def test_npx_runs_it(self):
        env = {**self.environment("/nonexistent"), "npm_config_cache": tempfile.mkdtemp(dir=WORK.name)}
        result = run(["npx", "--yes", *NPM_OFFLINE, "--package", str(RELEASE.npm_tarball("cli")),
                      "--package", str(RELEASE.npm_tarball("cli-linux-x64")), "--", "brindlecove", "about"],
                     env=env)
        direct = run([str(RELEASE.program), "about"], env=env)
        self.assertEqual(result.stdout, direct.stdout)


class Pypi(ProgramThroughPath, unittest.TestCase):
    def test_a_wheel_per_system_of_the_release(self):
        for release in (RELEASE, ALL):
            systems = [s for s in SYSTEMS if s in release.programs]
            self.assertEqual(sorted(p.name for p in (release.out / "pypi").iterdir()),
                             sorted(release.wheel(s).name for s in systems))
            for system in systems:
                with self.subTest(release=release.dir, system=system), \
                        zipfile.ZipFile(release.wheel(system)) as archive:
                    data = f"brindlecove-{release.version}.data/scripts/brindlecove"
                    data += ".exe" if system == "win32-x64" else ""
                    self.assertEqual(archive.read(data), release.programs[system])
                    self.assertEqual(archive.getinfo(data).external_attr >> 16, 0o100755)
                    self.assert_record_holds(archive, release.version)
                    wheel = archive.read(f"brindlecove-{release.version}.dist-info/WHEEL").decode()
                    self.assertIn("Root-Is-Purelib: false", wheel)
                    self.assertEqual([line[len("Tag: py3-none-"):] for line in wheel.splitlines()
                                      if line.startswith("Tag:")], SYSTEMS[system][3].split("."))
                    self.assertEqual({info.date_time for info in archive.infolist()},
                                     {time.gmtime(int(EPOCH))[:6]})

    def assert_record_holds(self, archive, version):
        record_name = f"brindlecove-{version}.dist-info/RECORD"
        rows = [line.split(",") for line in archive.read(record_name).decode().splitlines()]
        self.assertEqual(sorted(row[0] for row in rows), sorted(archive.namelist()))
        for name, digest, size in rows:
            if name == record_name:
                self.assertEqual((digest, size), ("", ""))
                continue
            data = archive.read(name)
            expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            self.assertEqual((digest, int(size)), (f"sha256={expected}", len(data)), name)

    def test_pip_installs_and_uninstalls_it(self):
        venv = Path(WORK.name) / "venv"
        run([sys.executable, "-m", "venv", str(venv)])
        pip = [str(venv / "bin/python"), "-m", "pip", "--disable-pip-version-check"]
        run([*pip, "install", "--no-index", "--no-cache-dir", str(RELEASE.wheel("linux-x64"))])
        command = venv / "bin" / "brindlecove"
        self.assertEqual(command.read_bytes(), RELEASE.program.read_bytes())
        self.assert_runs_as_program(venv / "bin")
        run([*pip, "uninstall", "--yes", "brindlecove"])
        self.assertFalse(command.exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--source", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
