"""What a user installs: the program and its manual page, by hand or as a package."""

import io
import os
import subprocess
import tarfile
import tempfile
import unittest
import zipfile

from harness import WINDOWS

BUILD = os.environ["POWERS_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSTALLED = {"bin/powers.exe"} if WINDOWS else {"bin/powers", "share/man/man1/powers.1"}


def files_under(root):
    return {os.path.relpath(os.path.join(where, name), root)
            for where, _, names in os.walk(root) for name in names}


class ManualPageTest(unittest.TestCase):
    def test_manual_page_formats_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(SOURCE, "man", "powers.1")],
                                stderr=subprocess.PIPE, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.dir = self.enterContext(tempfile.TemporaryDirectory())

    def test_install_puts_the_files_under_the_prefix(self):
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.dir], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(files_under(self.dir), INSTALLED)

    def test_packages_hold_the_installed_files(self):
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                        "-B", self.dir], check=True, stdout=subprocess.DEVNULL)
        packages = {name.rsplit(".", 1)[-1]: os.path.join(self.dir, name)
                    for name in os.listdir(self.dir) if os.path.isfile(os.path.join(self.dir, name))}
        if WINDOWS:
            self.assertEqual(set(packages), {"zip"})
            with zipfile.ZipFile(packages["zip"]) as archive:
                names = {name.split("/", 1)[1] for name in archive.namelist() if not name.endswith("/")}
            self.assertEqual(names, INSTALLED)
            return
        self.assertEqual(set(packages), {"gz", "deb"})
        with tarfile.open(packages["gz"]) as archive:
            names = {m.name.split("/", 1)[1] for m in archive.getmembers() if m.isfile()}
        self.assertEqual(names, INSTALLED)
        contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", packages["deb"]], check=True,
                                  stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(contents)) as archive:
            names = {os.path.normpath(m.name) for m in archive.getmembers() if m.isfile()}
        self.assertEqual(names, {"usr/" + name for name in INSTALLED})
        fields = subprocess.run(["dpkg-deb", "--field", packages["deb"], "Package", "Section",
                                 "Depends"], check=True, stdout=subprocess.PIPE, text=True).stdout
        self.assertEqual(fields.splitlines()[:2], ["Package: powers", "Section: utils"])
        self.assertRegex(fields, r"Depends: libc6 \(>= [\d.]+\)\n\Z")


if __name__ == "__main__":
    unittest.main()
