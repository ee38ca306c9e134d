#!/usr/bin/env python3
"""Writes a zip of the given files, in the order given, at the top of the archive.

    make_zip.py OUTPUT FILE...

Every entry carries the date SOURCE_DATE_EPOCH (else the file's own) and no owner, mode
or other host detail, so the same files give the same archive wherever it is built.
"""
import os
import sys
import time
import zipfile


def entry_for(path):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or os.stat(path).st_mtime)
    # Zip dates start in 1980 and have two-second steps.
    info = zipfile.ZipInfo(os.path.basename(path), date_time=time.gmtime(max(epoch, 315532800))[:6])
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0  # MS-DOS attributes, as Windows' own zips have
    info.external_attr = 0x20  # the archive bit
    return info


def main():
    output, files = sys.argv[1], sys.argv[2:]
    temporary = output + ".tmp"
    with zipfile.ZipFile(temporary, "w") as archive:
        for path in files:
            with open(path, "rb") as source:
                archive.writestr(entry_for(path), source.read(), compresslevel=9)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
