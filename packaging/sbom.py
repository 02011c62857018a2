#!/usr/bin/env python3
"""Writes the bill of materials of a release file: a CycloneDX 1.5 JSON document naming the
third-party code inside it, with versions and licences. The versions come from the build
machine's Debian packages (dpkg-query), so the list says what this build really compiled in.

    packaging/sbom.py --name zorvex-client --version 0.2.0 --output FILE \
        [--artefact FILE ...] [--deb PACKAGE ...] [--component NAME:VERSION:LICENSE:PURL ...]

The document's date is SOURCE_DATE_EPOCH when it is set, so two builds of one commit give the
same bytes."""

import argparse
import datetime
import hashlib
import json
import os
import subprocess
import sys
import uuid

# What each Debian package brings into our files, and under which licence (from the package's
# own copyright file).
DEBIAN = {
    "nlohmann-json3-dev": (
        "nlohmann/json",
        "MIT",
        "JSON for Modern C++, header-only, compiled into the program",
    ),
    "rapidjson-dev": ("RapidJSON", "MIT", "JSON reader, header-only, compiled into the program"),
    "libboost1.81-dev": (
        "Boost (Beast, Asio and the headers they use)",
        "BSL-1.0",
        "header-only, compiled into the panel's loopback server",
    ),
    "g++-mingw-w64-x86-64-posix": (
        "GCC runtime (libstdc++, libgcc)",
        "GPL-3.0-or-later WITH GCC-exception-3.1",
        "linked statically into the Windows programs",
    ),
    "mingw-w64-x86-64-dev": (
        "mingw-w64 runtime (CRT start-up, winpthreads)",
        "ZPL-2.1 AND MIT AND LicenseRef-Public-Domain",
        "linked statically into the Windows programs",
    ),
}


def debian_version(package):
    done = subprocess.run(
        ["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True
    )
    if done.returncode != 0 or not done.stdout:
        sys.exit(f"sbom: the Debian package {package} is not installed")
    return done.stdout


def licence(expression):
    if " " in expression:
        return [{"expression": expression}]
    return [{"license": {"id": expression}}]


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--artefact", action="append", default=[])
    parser.add_argument("--deb", action="append", default=[])
    parser.add_argument(
        "--component",
        action="append",
        default=[],
        help="NAME:VERSION:LICENSE:PURL for a part that is no Debian package",
    )
    args = parser.parse_args()

    components = []
    for package in args.deb:
        name, expression, description = DEBIAN[package]
        version = debian_version(package)
        components.append(
            {
                "type": "library",
                "name": name,
                "version": version,
                "description": description,
                "licenses": licence(expression),
                "purl": f"pkg:deb/debian/{package}@{version}",
            }
        )
    for component in args.component:
        name, version, expression, purl = component.split(":", 3)
        components.append(
            {
                "type": "library",
                "name": name,
                "version": version,
                "licenses": licence(expression),
                "purl": purl,
            }
        )
    components.sort(key=lambda c: c["name"])

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0") or 0)
    stamp = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    product = {
        "type": "application",
        "name": args.name,
        "version": args.version,
        "supplier": {"name": "Zorvex"},
    }
    files = [
        {
            "type": "file",
            "name": os.path.basename(path),
            "hashes": [{"alg": "SHA-256", "content": sha256(path)}],
        }
        for path in sorted(args.artefact, key=os.path.basename)
    ]
    body = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "version": 1,
        "metadata": {"timestamp": stamp.strftime("%Y-%m-%dT%H:%M:%SZ"), "component": product},
        "components": files + components,
    }
    # The same content gives the same serial number: two builds of one commit, one document.
    text = json.dumps(body, indent=2, sort_keys=True)
    body["serialNumber"] = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, text))
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(json.dumps(body, indent=2, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
