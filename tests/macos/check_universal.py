#!/usr/bin/env python3
"""Checks the macOS program as far as a Linux machine can, since no Mac runs it here.

It reads the universal file with LLVM's objdump and checks that:
  - it holds an arm64 and an x86_64 slice, and nothing else;
  - each loads no library but /usr/lib/libSystem.B.dylib (Zig links libc++, libcurl,
    OpenSSL and zlib in), so it runs on any Mac with nothing installed beside it;
  - each names the lowest macOS it runs on, 11.0 (Zig 0.11 builds for nothing older);
  - the arm64 slice carries a code signature (Apple silicon runs no unsigned code) that
    still matches the slice's bytes after lipo joined the two, page by page;
and that the tarball holds that same file and the documents beside it.

  check_universal.py MACOS_BUILD      (the directory of `make macos`)
"""
import hashlib
import struct
import subprocess
import sys
import tarfile
from pathlib import Path

OBJDUMP = "llvm-objdump-14"
MINIMUM_MACOS = {"arm64": "11.0", "x86_64": "11.0"}
SYSTEM_LIBRARIES = {"/usr/lib/libSystem.B.dylib"}
LOAD_LIBRARY_COMMANDS = {"LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB",
                         "LC_LAZY_LOAD_DYLIB", "LC_LOAD_UPWARD_DYLIB"}
# The tarball's files besides the program, below its top directory.
DOCUMENTS = ("share/man/man1/brindlecove.1.gz", "share/bash-completion/completions/brindlecove",
             "share/zsh/vendor-completions/_brindlecove",
             "share/fish/vendor_completions.d/brindlecove.fish",
             "share/doc/brindlecove/README.md", "share/doc/brindlecove/catalogue.json")


def objdump(*arguments):
    return subprocess.run([OBJDUMP, "--macho", *arguments], capture_output=True, text=True,
                          check=True).stdout


def architectures(path):
    return sorted(line.split()[1] for line in objdump("--universal-headers", path).splitlines()
                  if line.startswith("architecture "))


def load_commands(path, arch):
    """Each load command of one slice as a dict of its fields ("cmd", "name", "minos", ...)."""
    commands = []
    for line in objdump("--private-headers", f"--arch={arch}", path).splitlines():
        if line.startswith("Load command "):
            commands.append({})
        elif commands and line.strip():
            key, _, value = line.strip().partition(" ")
            commands[-1].setdefault(key, value.strip())
    return commands


def slice_bytes(data, arch):
    """The bytes of one slice of a universal file (big-endian fat header)."""
    cpu_types = {"arm64": 0x0100000C, "x86_64": 0x01000007}
    magic, count = struct.unpack_from(">II", data)
    if magic != 0xCAFEBABE:
        raise ValueError("not a universal file")
    for i in range(count):
        cpu, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        if cpu == cpu_types[arch]:
            return data[offset:offset + size]
    raise ValueError(f"no {arch} slice")


def signature_faults(binary, dataoff, datasize):
    """What is wrong with an ad-hoc signature (a blob of Apple's code signing format at
    DATAOFF): its CodeDirectory's SHA-256 of every page below codeLimit must match."""
    blob = binary[dataoff:dataoff + datasize]
    magic, _, count = struct.unpack_from(">III", blob)
    if magic != 0xFADE0CC0:
        return ["the signature is no embedded signature blob"]
    for i in range(count):
        slot, offset = struct.unpack_from(">II", blob, 12 + 8 * i)
        if slot != 0:  # the CodeDirectory
            continue
        (cd_magic, _, _, flags, hash_offset, _, _, code_slots, code_limit, hash_size,
         hash_type, _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, offset)
        if cd_magic != 0xFADE0C02 or hash_type != 2 or hash_size != 32:
            return ["the CodeDirectory is not one of SHA-256 hashes"]
        if code_limit != dataoff:
            return [f"the signature covers {code_limit} bytes, the code ends at {dataoff}"]
        page = 1 << page_shift
        faults = []
        for n in range(code_slots):
            want = blob[offset + hash_offset + n * 32:offset + hash_offset + (n + 1) * 32]
            got = hashlib.sha256(binary[n * page:min((n + 1) * page, code_limit)]).digest()
            if got != want:
                faults.append(f"page {n} does not match its hash")
        if not flags & 0x2:
            faults.append("the signature is not ad-hoc")
        return faults
    return ["the signature has no CodeDirectory"]


def check_slice(path, data, arch):
    faults = []
    commands = load_commands(path, arch)
    libraries = [c["name"].split(" (offset")[0] for c in commands
                 if c.get("cmd") in LOAD_LIBRARY_COMMANDS]
    if set(libraries) - SYSTEM_LIBRARIES or not libraries:
        faults.append(f"loads {libraries}, not only {sorted(SYSTEM_LIBRARIES)}")
    versions = [c for c in commands if c.get("cmd") == "LC_BUILD_VERSION"]
    if [(c.get("platform"), c.get("minos")) for c in versions] != [("macos", MINIMUM_MACOS[arch])]:
        faults.append(f"names {[(c.get('platform'), c.get('minos')) for c in versions]} as "
                      f"its lowest system, not macOS {MINIMUM_MACOS[arch]}")
    if any(c.get("cmd") == "LC_VERSION_MIN_MACOSX" for c in commands):
        faults.append("also has an LC_VERSION_MIN_MACOSX")
    signatures = [c for c in commands if c.get("cmd") == "LC_CODE_SIGNATURE"]
    if arch == "arm64":
        if len(signatures) != 1:
            faults.append("has no code signature")
        else:
            faults += signature_faults(slice_bytes(data, arch), int(signatures[0]["dataoff"]),
                                       int(signatures[0]["datasize"]))
    return [f"{arch}: {fault}" for fault in faults]


def check_tarball(build, data):
    tarballs = sorted(build.glob("brindlecove-*-macos-universal.tar.gz"))
    if len(tarballs) != 1:
        return [f"expected one macOS tarball in {build}, found {[t.name for t in tarballs]}"]
    faults = []
    with tarfile.open(tarballs[0]) as archive:
        top = tarballs[0].name.removesuffix(".tar.gz")
        members = {m.name: m for m in archive.getmembers() if m.isfile()}
        program = members.get(f"{top}/bin/brindlecove")
        if not program or archive.extractfile(program).read() != data or program.mode != 0o755:
            faults.append(f"{tarballs[0].name}: bin/brindlecove is not the universal program")
        faults += [f"{tarballs[0].name}: no {name}" for name in DOCUMENTS
                   if f"{top}/{name}" not in members]
    return faults


def main():
    build = Path(sys.argv[1])
    universal = build / "x86_64/universal/brindlecove"
    data = universal.read_bytes()
    faults = []
    arches = architectures(universal)
    if arches != sorted(MINIMUM_MACOS):
        faults.append(f"{universal} holds {arches}, not {sorted(MINIMUM_MACOS)}")
    for arch in sorted(set(arches) & set(MINIMUM_MACOS)):
        faults += check_slice(universal, data, arch)
    faults += check_tarball(build, data)
    for fault in faults:
        print(f"check_universal: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"check_universal: {universal}: arm64 (signed) and x86_64, both for macOS 11.0 and "
          "newer, loading only libSystem; the tarball holds it and its documents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
