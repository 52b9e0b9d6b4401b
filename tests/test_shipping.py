"""What a user installs: the program, its manual page and its license, by hand or as a package."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from build_tree import BUILD, SOURCE, VERSION
from groups import group
from harness import POWERS, WINDOWS, need
from packages import checksummed, files_in
from pe import pe_resources

DOC = "share/doc/powers/"
if WINDOWS:
    INSTALLED = {"bin/powers.exe", "LICENSE", "README.md"}
else:
    INSTALLED = {"bin/powers", "share/man/man1/powers.1.gz", DOC + "copyright", DOC + "changelog.gz"}
# The line lintian asks for; a tag on standard output is a finding.
LINTIAN = ["lintian", "--pedantic", "-I", "-E", "--fail-on", "error,warning,info,pedantic"]


def files_under(root):
    return {os.path.relpath(os.path.join(where, name), root)
            for where, _, names in os.walk(root) for name in names}


def readelf(option, path):
    return subprocess.run(["readelf", "-W", option, path], check=True, stdout=subprocess.PIPE,
                          text=True).stdout


def elf_sections(path):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", readelf("--section-headers", path), re.M))


def install(prefix):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)


def source(*path):
    with open(os.path.join(SOURCE, *path), "rb") as f:
        return f.read()


# Windows has no manual pages.
@group(builds="posix", program=False)
class ManualPageTest(unittest.TestCase):
    def test_installed_page_names_this_version_and_formats_without_warnings(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            with gzip.open(os.path.join(prefix, "share", "man", "man1", "powers.1.gz")) as f:
                page = f.read().decode()
        self.assertRegex(page, rf'\A\.TH POWERS 1 \d{{4}}-\d\d-\d\d "powers {re.escape(VERSION)}" "User Commands"\n')
        result = subprocess.run(["groff", "-man", "-ww", "-z"], input=page, stderr=subprocess.PIPE,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class Packages(unittest.TestCase):
    """Makes the packages once, into a directory of their own."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.dir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.packages = {name.rsplit(".", 1)[-1]: os.path.join(cls.dir, name)
                        for name in os.listdir(cls.dir)
                        if os.path.isfile(os.path.join(cls.dir, name)) and name != "SHA256SUMS"}

    def package_files(self):
        """Each package's files, by path under its top directory or /usr."""
        if WINDOWS:
            yield "zip", files_in(self.packages["zip"])
            return
        yield "tar.gz", files_in(self.packages["gz"])
        files = files_in(self.packages["deb"])
        self.assertTrue(all(name.startswith("usr/") for name in files), files.keys())
        yield "deb", {name[len("usr/"):]: data for name, data in files.items()}


@group(builds="shipped", program=False)
class PackageTest(Packages):
    def test_install_puts_the_files_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            self.assertEqual(files_under(prefix), INSTALLED)

    def test_packages_hold_the_installed_files(self):
        self.assertEqual(set(self.packages), {"zip"} if WINDOWS else {"gz", "deb"})
        for kind, files in self.package_files():
            with self.subTest(kind):
                self.assertEqual(set(files), INSTALLED)
                if WINDOWS:
                    # The very program the tests ran, with no link time in
                    # its header.
                    with open(POWERS, "rb") as f:
                        self.assertEqual(files["bin/powers.exe"], f.read())
                    self.assertEqual(pe_resources(POWERS)[0], 0)

    def test_packages_carry_the_license(self):
        license_file = source("LICENSE")
        for kind, files in self.package_files():
            with self.subTest(kind):
                if WINDOWS:
                    self.assertEqual(files["LICENSE"], license_file)
                    self.assertEqual(files["README.md"], source("README.md"))
                    continue
                # Debian's machine-readable form: the license text indented
                # by one blank, an empty line written " .".
                debian = files[DOC + "copyright"].decode()
                self.assertRegex(debian, r"\AFormat: https://www\.debian\.org/doc/packaging-manuals/"
                                 r"copyright-format/1\.0/\n")
                holder, _, text = license_file.decode().partition("\n\n")
                self.assertIn("\nCopyright: " + holder.removeprefix("Copyright (c) ") + "\n", debian)
                expected = "".join(f" {line}\n" if line else " .\n" for line in text.splitlines())
                self.assertTrue(debian.endswith("\nLicense: ISC\n" + expected), debian)

    def test_checksums_name_every_package(self):
        self.assertEqual(checksummed(self, self.dir),
                         sorted(os.path.basename(p) for p in self.packages.values()))


@group(builds="debian", program=False)
class DebianTest(Packages):
    """The Linux packages, laid out and checked as Debian wants them."""

    def test_compressed_files_keep_no_name_or_time(self):
        page = source("man", "powers.1").replace(b"@PROJECT_VERSION@", VERSION.encode())
        expected = {"share/man/man1/powers.1.gz": page,
                    DOC + "changelog.gz": source("packaging", "debian", "changelog")}
        for kind, files in self.package_files():
            for name, text in expected.items():
                with self.subTest(kind=kind, file=name):
                    data = files[name]
                    self.assertEqual(gzip.decompress(data), text)
                    # RFC 1952: flags with no file name, modification time 0,
                    # best compression.
                    self.assertEqual((data[3], data[4:8], data[8]), (0, bytes(4), 2))

    def test_deb_fields(self):
        fields = subprocess.run(["dpkg-deb", "--field", self.packages["deb"], "Package", "Version",
                                 "Section", "Depends"], check=True, stdout=subprocess.PIPE,
                                text=True).stdout
        self.assertEqual(fields.splitlines()[:3],
                         ["Package: powers", f"Version: {VERSION}", "Section: utils"])
        self.assertRegex(fields, r"Depends: libc6 \(>= [\d.]+\)\n\Z")
        description = subprocess.run(["dpkg-deb", "--field", self.packages["deb"], "Description"],
                                     check=True, stdout=subprocess.PIPE, text=True).stdout
        lines = description.splitlines()
        self.assertGreater(len(lines), 2, "an extended description")
        self.assertLessEqual(max(map(len, lines)), 80, description)

    def test_packaged_program_keeps_its_notes_and_nothing_else_it_can_do_without(self):
        # The notes as the linker wrote them, so that a debugger matches the
        # program with the build's debug information by its build-id.
        linked = elf_sections(POWERS)
        notes = {name for name in linked if name.startswith(".note")}
        self.assertIn(".note.gnu.build-id", notes)
        for kind, files in self.package_files():
            with self.subTest(kind), tempfile.NamedTemporaryFile() as program:
                program.write(files["bin/powers"])
                program.flush()
                names = elf_sections(program.name)
                self.assertIn(".text", names)
                self.assertEqual({name for name in names if name.startswith(".note")}, notes)
                self.assertEqual(readelf("--notes", program.name), readelf("--notes", POWERS))
                left = {name for name in names if name.startswith((".comment", ".symtab", ".strtab", ".debug"))}
                self.assertEqual(left, set())

    def test_lintian_finds_nothing_in_the_deb(self):
        need(self, "lintian", "lintian")
        result = subprocess.run(LINTIAN + [self.packages["deb"]], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.assertEqual((result.stdout, result.returncode), ("", 0), result.stderr)


if __name__ == "__main__":
    unittest.main()
