"""The wheels of the PyPI project brindlecove: one per system whose release file is
present, holding only the native program as a script (brindlecove-<version>.data/scripts/),
which pip, pipx and uv put into the environment's bin directory. No Python runs when it is
called.

The platform tags (systems.py) and why:
  - Linux: the program is one static executable, so it runs on any C library. The wheel
    carries a glibc tag and a musl tag in one compressed tag set, so pip on Alpine takes
    the same file. manylinux_2_17 (= manylinux2014, named as well for pip before 20.3) is
    the lowest glibc tag whose systems have a kernel the program supports (3.2 or newer;
    glibc 2.17's CentOS 7 has 3.10); musllinux_1_1 takes every musl 1.1 or newer
    (Alpine 3.x).
  - macOS: macosx_11_0_arm64 and macosx_11_0_x86_64, the lowest systems the program is
    built for. Both carry the universal program as the release ships it.
  - Windows: win_amd64.
The wheels are written here with zipfile rather than a build backend: there is nothing to
build, and every byte (entry order, dates from SOURCE_DATE_EPOCH, modes) stays fixed.
"""
import base64
import hashlib
import os
import time
import zipfile

from systems import Archive, ReleaseError

PROJECT = "brindlecove"
SUMMARY = "Command-line client of the Brindle Cove publisher service"
HOMEPAGE = "https://brindlecove.com/cli"
DESCRIPTION = (
    "The `brindlecove` program, the command-line client of the Brindle Cove publisher "
    "service, as one native executable: `pipx install brindlecove` or "
    "`uv tool install brindlecove` puts it on PATH. No Python runs when it is called.\n"
)


def metadata(version):
    return (f"Metadata-Version: 2.1\nName: {PROJECT}\nVersion: {version}\nSummary: {SUMMARY}\n"
            f"Home-page: {HOMEPAGE}\nLicense: Proprietary\n"
            f"Description-Content-Type: text/markdown\n\n{DESCRIPTION}").encode()


def wheel_file(system):
    # Not pure Python: the wheel holds a program for one system.
    tags = "".join(f"Tag: py3-none-{tag}\n" for tag in system.wheel_tags)
    return f"Wheel-Version: 1.0\nGenerator: brindlecove-release\nRoot-Is-Purelib: false\n{tags}".encode()


def record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def entry(name, mode):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        raise ReleaseError("SOURCE_DATE_EPOCH must be set: it dates every wheel entry")
    # Zip dates start in 1980 and count in two-second steps.
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(int(epoch), 315532800))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3  # Unix, so that installers read the mode below
    info.external_attr = (0o100000 | mode) << 16
    return info


def wheel_name(system, version):
    return f"{PROJECT}-{version}-py3-none-{'.'.join(system.wheel_tags)}.whl"


def write_wheel(system, program, version, path):
    dist_info = f"{PROJECT}-{version}.dist-info"
    executable = "brindlecove.exe" if system.npm_os == "win32" else "brindlecove"
    files = [(f"{PROJECT}-{version}.data/scripts/{executable}", program, 0o755),
             (f"{dist_info}/METADATA", metadata(version), 0o644),
             (f"{dist_info}/WHEEL", wheel_file(system), 0o644)]
    record = "".join(f"{name},{record_hash(data)},{len(data)}\n" for name, data, _ in files)
    files.append((f"{dist_info}/RECORD", f"{record}{dist_info}/RECORD,,\n".encode(), 0o644))
    with zipfile.ZipFile(path, "w") as archive:
        for name, data, mode in files:
            archive.writestr(entry(name, mode), data, compresslevel=9)


def wheels(systems, release_dir, version, output):
    output.mkdir(parents=True, exist_ok=True)
    for system in systems:
        program = Archive(release_dir / system.release_name(version)).read(system.binary)
        write_wheel(system, program, version, output / wheel_name(system, version))
