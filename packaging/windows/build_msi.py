#!/usr/bin/env python3
"""Builds brindlecove-<version>-windows-x86_64.msi from a staged folder (brindlecove.exe,
README.md, brindlecove.ps1, catalogue.json) with msitools: wixl compiles brindlecove.wxs.in, and msibuild
then adds what this wixl (0.101) cannot express: the PATH entry and the removal of the
publisher's folder.

    build_msi.py --version 0.1.N --publisher NAME --contact ADDR --stage DIR --output FILE

The same inputs give the same file: the product and package codes are derived from the
version and the staged files instead of drawn at random, and the package's own dates
come from SOURCE_DATE_EPOCH.
"""
import argparse
import hashlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid
from xml.sax.saxutils import escape

HERE = pathlib.Path(__file__).resolve().parent
# Fixed for the life of the product: Windows Installer knows an older installation of
# the same program by its UpgradeCode, and a file's place by its component's GUID.
UPGRADE_CODE = uuid.UUID("0108d728-dc66-42a0-87e8-1bf0136a0d2e")
PROGRAM_COMPONENT = uuid.UUID("4064c2b1-86aa-4ecd-adba-1281da7bc584")
DOCUMENTS_COMPONENT = uuid.UUID("48c6f37b-ad19-4a13-8316-a657f0bd89b4")
# The name space of the codes derived from a version (RFC 4122 name-based UUIDs).
CODE_NAMESPACE = uuid.UUID("5f9b7a75-e305-4621-9525-9978201c94dc")
STAGED_FILES = ("brindlecove.exe", "README.md", "brindlecove.ps1", "catalogue.json")

# The folder goes on the system PATH at install and comes off at uninstall: "=-*" is
# set, remove with the component, system-wide; "[~];" appends to the current value.
ENVIRONMENT_IDT = (
    "Environment\tName\tValue\tComponent_\n"
    "s72\tl255\tL255\ts72\n"
    "Environment\tEnvironment\n"
    "PathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n"
)
# The queries that complete wixl's database: the two environment actions at their standard
# places in the execute sequence, and the removal of the empty "Brindle Cove" folder at
# uninstall (wixl's RemoveFolder ignores its Directory and names the install folder).
COMPLETING_QUERIES = (
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
    "INSERT INTO `RemoveFile` (`FileKey`, `Component_`, `DirProperty`, `InstallMode`) "
    "VALUES ('RemovePublisherFolder', 'Program', 'PublisherFolder', 2)",
)


def guid(value):
    return "{" + str(value).upper() + "}"


# Windows FILETIME: 100 ns ticks since 1601-01-01.
FILETIME_UNIX_EPOCH = 116444736000000000
VT_FILETIME = struct.pack("<I", 64)


def source_date_epoch():
    """The time the release is dated with (reproducible-builds.org), or None."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    return int(value) if value else None


def filetime(unix_seconds):
    return FILETIME_UNIX_EPOCH + unix_seconds * 10_000_000


def set_summary_dates(msi, unix_seconds):
    """Puts unix_seconds in place of the creation and last-saved dates that msitools took
    from the clock. Neither tool can set them, so they are found in the file: the two
    FILETIME properties of the summary stream that lie within a day of now."""
    data = bytearray(msi.read_bytes())
    now = filetime(int(time.time()))
    day = 86400 * 10_000_000
    found = []
    at = data.find(VT_FILETIME)
    while at != -1:
        (value,) = struct.unpack_from("<Q", data, at + 4)
        if abs(value - now) < day:
            found.append(at + 4)
        at = data.find(VT_FILETIME, at + 1)
    if len(found) != 2:
        sys.exit(f"build_msi: found {len(found)} summary dates in {msi}, expected 2")
    for offset in found:
        struct.pack_into("<Q", data, offset, filetime(unix_seconds))
    msi.write_bytes(data)


def staged_digest(stage):
    digest = hashlib.sha256()
    for name in STAGED_FILES:
        digest.update(name.encode() + b"\0" + (stage / name).read_bytes())
    return digest.hexdigest()


def copy_stage(stage, copy):
    """Copies the staged files, dated SOURCE_DATE_EPOCH when it is set: the cabinet inside
    the package keeps each file's date."""
    copy.mkdir()
    for name in STAGED_FILES:
        shutil.copyfile(stage / name, copy / name)
        if epoch := source_date_epoch():
            os.utime(copy / name, (epoch, epoch))
    return copy


def write_wxs(args, stage, path):
    values = {
        "PRODUCT_CODE": guid(uuid.uuid5(CODE_NAMESPACE, "product " + args.version)),
        # Every different package needs its own code, so the files' digest is part of it.
        "UPGRADE_CODE": guid(UPGRADE_CODE),
        "PROGRAM_COMPONENT": guid(PROGRAM_COMPONENT),
        "DOCUMENTS_COMPONENT": guid(DOCUMENTS_COMPONENT),
        "VERSION": args.version,
        "PUBLISHER": args.publisher,
        "CONTACT": args.contact,
    }
    text = (HERE / "brindlecove.wxs.in").read_text(encoding="utf-8")
    for key, value in values.items():
        text = text.replace("@" + key + "@", escape(value, {'"': "&quot;"}))
    path.write_text(text, encoding="utf-8")


def run(*command, cwd=None):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        sys.exit("build_msi: " + " ".join(command) + " failed:\n" + result.stdout)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--version", "--publisher", "--contact", "--stage", "--output"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    stage = pathlib.Path(args.stage).resolve()
    output = pathlib.Path(args.output).resolve()
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        stage = copy_stage(stage, work / "stage")
        wxs = work / "brindlecove.wxs"
        write_wxs(args, stage, wxs)
        msi = work / "brindlecove.msi"
        # wixl takes the files' Source names relative to its working directory.
        run("wixl", "--arch", "x64", "--output", str(msi), str(wxs), cwd=stage)
        idt = work / "Environment.idt"
        idt.write_text(ENVIRONMENT_IDT, encoding="ascii")
        run("msibuild", str(msi), "-i", str(idt))
        for query in COMPLETING_QUERIES:
            run("msibuild", str(msi), "-q", query)
        # wixl draws the package code at random; every different package needs its own,
        # so it is derived from the version and the staged files.
        package_name = f"package {args.version} {staged_digest(stage)}"
        package_code = guid(uuid.uuid5(CODE_NAMESPACE, package_name))
        run("msibuild", str(msi), "-s", "Brindle Cove CLI " + args.version, args.publisher,
            "x64;1033", package_code)
        if epoch := source_date_epoch():
            set_summary_dates(msi, epoch)
        os.replace(msi, output)


if __name__ == "__main__":
    main()
