#!/usr/bin/env python3
"""Makes the packages of the package channels from a release's files:

    OUTPUT/homebrew/Formula/brindlecove.rb   the formula of the tap brindlecove/tap
    OUTPUT/npm/*.tgz                         @brindlecove/cli and @brindlecove/cli-<os>-<cpu>
    OUTPUT/pypi/*.whl                        the wheels of the PyPI project brindlecove

    make_channels.py RELEASE_DIR OUTPUT [--url-prefix URL]

Each channel gets a package for every system whose release file is in RELEASE_DIR
(systems.py). URL, where the release files are downloaded from ("{version}" stands for the
version), defaults to BRINDLECOVE_RELEASE_URL from the environment, as for the winget and
Scoop manifests. SOURCE_DATE_EPOCH dates every archive entry.
"""
import argparse
import os
import sys
import tempfile
from pathlib import Path

import homebrew
import npm
import pypi
from systems import ReleaseError, present_systems, release_version

DEFAULT_URL = "https://brindlecove.com/cli/releases/{version}/"


def make_channels(release_dir, output, url_prefix):
    version = release_version(release_dir)
    systems = present_systems(release_dir, version)
    url_prefix = url_prefix.replace("{version}", version)
    if not url_prefix.endswith("/"):
        url_prefix += "/"
    formula = output / "homebrew" / "Formula" / "brindlecove.rb"
    formula.parent.mkdir(parents=True, exist_ok=True)
    formula.write_text(homebrew.formula(systems, release_dir, version, url_prefix))
    with tempfile.TemporaryDirectory() as work:
        npm.packages(systems, release_dir, version, output / "npm", Path(work) / "npm")
    pypi.wheels(systems, release_dir, version, output / "pypi")
    return version, systems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_dir", type=Path)
    parser.add_argument("output", type=Path)
    parser.add_argument("--url-prefix", default=os.environ.get("BRINDLECOVE_RELEASE_URL") or DEFAULT_URL)
    args = parser.parse_args()
    try:
        version, systems = make_channels(args.release_dir, args.output, args.url_prefix)
    except ReleaseError as error:
        sys.exit(f"make_channels: {error}")
    print(f"make_channels: {version} for {', '.join(s.npm for s in systems)}")


if __name__ == "__main__":
    main()
