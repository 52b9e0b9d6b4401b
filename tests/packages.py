"""Reads the packages: each one's files and their bytes."""

import io
import os
import subprocess
import tarfile
import zipfile


def files_in(package):
    """{path: data} for each file: under the top directory of a .zip or a
    .tar.gz, from the root in a .deb."""
    if package.endswith(".zip"):
        with zipfile.ZipFile(package) as archive:
            return {name.split("/", 1)[1]: archive.read(name)
                    for name in archive.namelist() if not name.endswith("/")}
    if package.endswith(".deb"):
        tree = io.BytesIO(subprocess.run(["dpkg-deb", "--fsys-tarfile", package], check=True,
                                         stdout=subprocess.PIPE).stdout)
        with tarfile.open(fileobj=tree) as archive:
            return {os.path.normpath(m.name): archive.extractfile(m).read()
                    for m in archive.getmembers() if m.isfile()}
    with tarfile.open(package) as archive:
        return {m.name.split("/", 1)[1]: archive.extractfile(m).read()
                for m in archive.getmembers() if m.isfile()}


def checksummed(test, directory):
    """Check that sha256sum accepts the SHA256SUMS in directory; return the
    names it lists, in order."""
    result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=directory,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    test.assertEqual(result.returncode, 0, result.stdout)
    with open(os.path.join(directory, "SHA256SUMS")) as f:
        return [line.split("  ", 1)[1] for line in f.read().splitlines()]
