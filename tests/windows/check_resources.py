#!/usr/bin/env python3
"""Reads the version resource and the application manifest back out of brindlecove.exe
(with wrestool, from icoutils) and checks that they name the build's version and ask
for what the program needs.

    check_resources.py EXE PACKAGE_VERSION
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

VS_FIXEDFILEINFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
LONG_PATH_AWARE = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def resource(exe, resource_type):
    return subprocess.run(["wrestool", "--extract", "--raw", f"--type={resource_type}", exe],
                          check=True, stdout=subprocess.PIPE).stdout


def version_strings(block):
    """The StringFileInfo values: each is its UTF-16 key, a NUL, padding, then the value."""
    text = block.decode("utf-16-le", errors="replace")
    values = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                "OriginalFilename", "ProductName", "ProductVersion"):
        at = text.find(key + "\0")
        if at == -1:
            continue
        rest = text[at + len(key) + 1:].lstrip("\0")
        values[key] = rest[:rest.index("\0")]
    return values


def check_version(exe, version):
    block = resource(exe, 16)  # RT_VERSION
    check(block, "no version resource")
    at = block.find(VS_FIXEDFILEINFO_SIGNATURE)
    check(at != -1, "no VS_FIXEDFILEINFO in the version resource")
    if at != -1:
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", block, at + 8)
        numbers = [int(n) for n in version.split(".")] + [0]
        expected = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
        check((file_ms, file_ls) == expected, f"FILEVERSION is not {version}.0")
        check((product_ms, product_ls) == expected, f"PRODUCTVERSION is not {version}.0")
    expected = {
        "CompanyName": "Brindle Cove",
        "FileDescription": "Brindle Cove CLI",
        "FileVersion": version,
        "LegalCopyright": "Copyright (C) Brindle Cove. Proprietary, all rights reserved.",
        "OriginalFilename": "brindlecove.exe",
        "ProductName": "brindlecove",
        "ProductVersion": version,
    }
    found = version_strings(block)
    for key, value in expected.items():
        check(found.get(key) == value, f"{key} is {found.get(key)!r}, not {value!r}")


def check_manifest(exe, version):
    manifest = ElementTree.fromstring(resource(exe, 24))  # RT_MANIFEST
    identity = manifest.find("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")
    check(identity is not None and identity.get("version") == version + ".0",
          "the manifest's assemblyIdentity does not carry the version")
    level = manifest.find(f".//{ASM_V3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker", "not asInvoker")
    supported = [e.get("Id") for e in manifest.iter(f"{COMPATIBILITY}supportedOS")]
    check(WINDOWS_10_AND_11 in supported, f"Windows 10/11 is not a supportedOS: {supported}")
    aware = manifest.find(f".//{LONG_PATH_AWARE}")
    check(aware is not None and aware.text.strip() == "true", "not longPathAware")


def main():
    exe, version = sys.argv[1], sys.argv[2]
    check_version(exe, version)
    check_manifest(exe, version)
    for failure in failures:
        print(f"check_resources: {exe}: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"check_resources: {exe} is version {version}, asInvoker, Windows 10/11, longPathAware")


if __name__ == "__main__":
    main()
