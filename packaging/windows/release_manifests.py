#!/usr/bin/env python3
"""Writes the package-manager manifests of a Windows release: the winget manifest set
(version, installer and default-locale files) for the MSI, and the Scoop manifest for
the zip. Each names its file by URL and SHA-256.

    release_manifests.py --version 0.1.N --msi FILE --zip FILE --url-prefix URL
                         --publisher NAME --output DIR

URL is where the release's files will be downloaded from; "{version}" in it stands for
the version. The winget files go to DIR/winget/, the Scoop manifest to
DIR/scoop/brindlecove.json.
"""
import argparse
import hashlib
import json
import pathlib
import subprocess

PACKAGE_IDENTIFIER = "BrindleCove.CLI"
WINGET_SCHEMA = "1.10.0"
LOCALE = "en-US"
HOMEPAGE = "https://brindlecove.com/cli"
SHORT_DESCRIPTION = "Command-line client of the Brindle Cove publisher service"
DESCRIPTION = (
    "brindlecove calls the tools of the Brindle Cove publisher service from the command "
    "line: applying for ad monetisation, installing the script tag and ad units, "
    "reporting, payouts, account and ad settings. It is written for website publishers "
    "and for the software agents that act for them."
)
LICENSE = "Proprietary"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def msi_properties(msi):
    """The Property table of the MSI, which holds its product and upgrade codes."""
    table = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout
    rows = (line.rstrip("\r").split("\t", 1) for line in table.splitlines()[3:])
    return {row[0]: row[1] for row in rows if len(row) == 2}


def yaml_document(manifest_type, fields):
    """A YAML file of one winget manifest. Every string is written as a JSON string,
    which YAML reads as the same text."""
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{manifest_type}.{WINGET_SCHEMA}.schema.json", ""]

    def emit(value, indent, key_prefix):
        if isinstance(value, dict):
            first = True
            for key, item in value.items():
                prefix = key_prefix if first else " " * indent
                first = False
                if isinstance(item, (dict, list)):
                    lines.append(f"{prefix}{key}:")
                    emit(item, indent + 2, " " * (indent + 2))
                else:
                    lines.append(f"{prefix}{key}: {json.dumps(item)}")
        else:
            for item in value:
                if isinstance(item, dict):
                    emit(item, indent + 2, " " * indent + "- ")
                else:
                    lines.append(f"{' ' * indent}- {json.dumps(item)}")

    emit({**fields, "ManifestType": manifest_type, "ManifestVersion": WINGET_SCHEMA}, 0, "")
    return "\n".join(lines) + "\n"


def winget_manifests(args, msi, url_prefix):
    properties = msi_properties(msi)
    head = {"PackageIdentifier": PACKAGE_IDENTIFIER, "PackageVersion": args.version}
    version = {**head, "DefaultLocale": LOCALE}
    installer = {
        **head,
        "MinimumOSVersion": "10.0.0.0",
        "InstallerType": "msi",
        "Scope": "machine",
        "InstallModes": ["interactive", "silent", "silentWithProgress"],
        "UpgradeBehavior": "install",
        "Commands": ["brindlecove"],
        "ProductCode": properties["ProductCode"],
        "AppsAndFeaturesEntries": [{
            "DisplayName": properties["ProductName"],
            "Publisher": properties["Manufacturer"],
            "DisplayVersion": properties["ProductVersion"],
            "ProductCode": properties["ProductCode"],
            "UpgradeCode": properties["UpgradeCode"],
        }],
        "Installers": [{
            "Architecture": "x64",
            "InstallerUrl": url_prefix + msi.name,
            "InstallerSha256": sha256(msi),
        }],
    }
    locale = {
        **head,
        "PackageLocale": LOCALE,
        "Publisher": args.publisher,
        "PublisherUrl": HOMEPAGE,
        "PackageName": properties["ProductName"],
        "PackageUrl": HOMEPAGE,
        "License": LICENSE,
        "Copyright": f"Copyright (C) {args.publisher}. Proprietary, all rights reserved.",
        "ShortDescription": SHORT_DESCRIPTION,
        "Description": DESCRIPTION,
        "Moniker": "brindlecove",
    }
    return {
        f"{PACKAGE_IDENTIFIER}.yaml": yaml_document("version", version),
        f"{PACKAGE_IDENTIFIER}.installer.yaml": yaml_document("installer", installer),
        f"{PACKAGE_IDENTIFIER}.locale.{LOCALE}.yaml": yaml_document("defaultLocale", locale),
    }


def scoop_manifest(args, zip_file, url_prefix):
    manifest = {
        "version": args.version,
        "description": SHORT_DESCRIPTION,
        "homepage": HOMEPAGE,
        "license": LICENSE,
        "architecture": {"64bit": {"url": url_prefix + zip_file.name, "hash": sha256(zip_file).lower()}},
        "bin": "brindlecove.exe",
    }
    return json.dumps(manifest, indent=4) + "\n"


def main():
    parser = argparse.ArgumentParser()
    for option in ("--version", "--msi", "--zip", "--url-prefix", "--publisher", "--output"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    url_prefix = args.url_prefix.replace("{version}", args.version)
    if not url_prefix.endswith("/"):
        url_prefix += "/"
    output = pathlib.Path(args.output)
    (output / "winget").mkdir(parents=True, exist_ok=True)
    (output / "scoop").mkdir(parents=True, exist_ok=True)
    for name, text in winget_manifests(args, pathlib.Path(args.msi), url_prefix).items():
        (output / "winget" / name).write_text(text, encoding="utf-8")
    (output / "scoop" / "brindlecove.json").write_text(
        scoop_manifest(args, pathlib.Path(args.zip), url_prefix), encoding="utf-8")


if __name__ == "__main__":
    main()
