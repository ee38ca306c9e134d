"""The systems a release is built for, and how each package channel names them.

Every channel (Homebrew, npm, PyPI) is made from the release files themselves, for each
system whose file is present: a release that lacks a system's file simply has no package
for it in any channel, and one that gains it gets them with no change here.
"""
import dataclasses
import hashlib
import io
import re
import tarfile
import zipfile
from pathlib import Path


@dataclasses.dataclass(frozen=True)
class System:
    npm: str  # <os>-<cpu> as Node.js names them, the suffix of @brindlecove/cli-<os>-<cpu>
    release_file: str  # the release file that holds the program; {version} stands for it
    binary: str  # the program's path in that file, below its top directory if it has one
    wheel_tags: tuple  # the platform tags of its wheel (pypi.py says why these)
    homebrew: tuple | None  # (on_macos | on_linux, on_intel | on_arm | None); None: no formula

    @property
    def npm_os(self):
        return self.npm.split("-")[0]

    @property
    def npm_cpu(self):
        return self.npm.split("-")[1]

    def release_name(self, version):
        return self.release_file.format(version=version)


SYSTEMS = (
    System("linux-x64", "brindlecove-{version}-linux-x86_64.tar.gz", "bin/brindlecove",
           ("manylinux_2_17_x86_64", "manylinux2014_x86_64", "musllinux_1_1_x86_64"),
           ("linux", "intel")),
    System("linux-arm64", "brindlecove-{version}-linux-arm64.tar.gz", "bin/brindlecove",
           ("manylinux_2_17_aarch64", "manylinux2014_aarch64", "musllinux_1_1_aarch64"),
           ("linux", "arm")),
    # One universal file for both Macs; each system's packages carry it whole.
    System("darwin-arm64", "brindlecove-{version}-macos-universal.tar.gz", "bin/brindlecove",
           ("macosx_11_0_arm64",), ("macos", None)),
    System("darwin-x64", "brindlecove-{version}-macos-universal.tar.gz", "bin/brindlecove",
           ("macosx_11_0_x86_64",), ("macos", None)),
    System("win32-x64", "brindlecove-{version}-windows-x86_64.zip", "brindlecove.exe",
           ("win_amd64",), None),
)

VERSION = re.compile(r"brindlecove-(\d+\.\d+\.\d+)-")


class ReleaseError(Exception):
    pass


def release_version(release_dir):
    """The package version that the release's files are named with; all must agree."""
    names = {path.name for path in Path(release_dir).iterdir()}
    files = {s.release_file.replace("{version}", "*") for s in SYSTEMS}
    versions = {VERSION.match(name).group(1) for name in names
                if VERSION.match(name) and any(Path(name).match(f) for f in files)}
    if len(versions) != 1:
        raise ReleaseError(f"expected the release files of one version in {release_dir}, "
                           f"found {sorted(versions) or 'none'}")
    return versions.pop()


def present_systems(release_dir, version):
    """The systems whose release file is in RELEASE_DIR, in the table's order."""
    return [s for s in SYSTEMS if (Path(release_dir) / s.release_name(version)).is_file()]


def sha256(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


class Archive:
    """A release file's members by their path below its single top directory, if it has
    one (Homebrew strips that directory the same way when it unpacks)."""

    def __init__(self, path):
        data = Path(path).read_bytes()
        if str(path).endswith(".zip"):
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                files = {i.filename: archive.read(i) for i in archive.infolist() if not i.is_dir()}
        else:
            with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as archive:
                files = {m.name: archive.extractfile(m).read() for m in archive.getmembers()
                         if m.isfile()}
        tops = {name.split("/", 1)[0] for name in files}
        if len(tops) == 1 and all("/" in name for name in files):
            files = {name.split("/", 1)[1]: data for name, data in files.items()}
        self.files = files

    def read(self, member):
        if member not in self.files:
            raise ReleaseError(f"no {member} in the release file")
        return self.files[member]
