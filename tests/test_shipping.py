"""What a user installs: the program, its manual page and its license, by hand or as a package."""

import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from harness import POWERS, WINDOWS, need

BUILD = os.environ["POWERS_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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


def source(*path):
    with open(os.path.join(SOURCE, *path), "rb") as f:
        return f.read()


def cpack_setting(name):
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
        return re.search(rf'^set\({name} "([^"]*)"\)$', f.read(), re.M)[1]


VERSION = cpack_setting("CPACK_PACKAGE_VERSION")


class ManualPageTest(unittest.TestCase):
    def test_manual_page_formats_without_warnings(self):
        result = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(SOURCE, "man", "powers.1")],
                                stderr=subprocess.PIPE, text=True)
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
            with zipfile.ZipFile(self.packages["zip"]) as archive:
                yield "zip", {name.split("/", 1)[1]: archive.read(name)
                              for name in archive.namelist() if not name.endswith("/")}
            return
        with tarfile.open(self.packages["gz"]) as archive:
            yield "tar.gz", {m.name.split("/", 1)[1]: archive.extractfile(m).read()
                             for m in archive.getmembers() if m.isfile()}
        contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", self.packages["deb"]], check=True,
                                  stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(contents)) as archive:
            files = {os.path.normpath(m.name): archive.extractfile(m).read()
                     for m in archive.getmembers() if m.isfile()}
        self.assertTrue(all(name.startswith("usr/") for name in files), files.keys())
        yield "deb", {name[len("usr/"):]: data for name, data in files.items()}


class PackageTest(Packages):
    def test_install_puts_the_files_under_the_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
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
        with open(os.path.join(self.dir, "SHA256SUMS")) as f:
            listed = [line.split("  ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(listed, sorted(os.path.basename(p) for p in self.packages.values()))
        result = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(result.returncode, 0, result.stdout)


class DebianTest(Packages):
    """The Linux packages, laid out and checked as Debian wants them."""

    def test_compressed_files_keep_no_name_or_time(self):
        expected = {"share/man/man1/powers.1.gz": source("man", "powers.1"),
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

    def test_deb_program_is_stripped_of_what_a_package_does_not_need(self):
        with tempfile.NamedTemporaryFile() as program:
            program.write(dict(self.package_files())["deb"]["bin/powers"])
            program.flush()
            sections = subprocess.run(["readelf", "-S", "-W", program.name], check=True,
                                      stdout=subprocess.PIPE, text=True).stdout
        names = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", sections, re.M))
        self.assertIn(".text", names)
        self.assertEqual(names & {".comment", ".note", ".symtab", ".debug_info"}, set())

    def test_lintian_finds_nothing_in_the_deb(self):
        need(self, "lintian", "lintian")
        result = subprocess.run(LINTIAN + [self.packages["deb"]], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.assertEqual((result.stdout, result.returncode), ("", 0), result.stderr)


def pe_resources(path):
    """A PE image's link time stamp and resources, {(type, name, language): data}."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections, stamp = struct.unpack_from("<2xHI", image, pe + 4)
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    # The resource table is the third data directory, after 112 bytes in PE32+.
    directory = optional + (112 if struct.unpack_from("<H", image, optional)[0] == 0x20B else 96)
    table = struct.unpack_from("<I", image, directory + 16)[0]
    for n in range(sections):
        size, address, _, raw = struct.unpack_from("<4I", image, optional + optional_size + 40 * n + 8)
        if address <= table < address + size:
            break
    else:
        return stamp, {}

    def at(rva):
        return rva - address + raw

    root = at(table)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", image, offset + 12)
        for k in range(named + numbered):
            yield struct.unpack_from("<II", image, offset + 16 + 8 * k)

    resources = {}
    for kind, names in entries(root):
        for name, languages in entries(root + (names & 0x7FFFFFFF)):
            for language, leaf in entries(root + (languages & 0x7FFFFFFF)):
                rva, size = struct.unpack_from("<II", image, root + leaf)
                resources[kind, name, language] = image[at(rva):at(rva) + size]
    return stamp, resources


def version_info(block):
    """The fixed part of a VS_VERSIONINFO block and its strings, by key."""
    strings = {}

    def walk(start, end):
        fixed = None
        while start < end:
            length, value_length, is_text = struct.unpack_from("<3H", block, start)
            key_end = start + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[start + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            size = value_length * 2 if is_text else value_length
            if is_text and size:
                strings[key] = block[value:value + size].decode("utf-16-le").rstrip("\0")
            elif key == "VS_VERSION_INFO":
                fixed = struct.unpack_from("<13I", block, value)
            walk((value + size + 3) & ~3, start + length)
            start = (start + length + 3) & ~3
        return fixed

    return walk(0, len(block)), strings


class VersionResourceTest(unittest.TestCase):
    """What Windows reads from powers.exe: its version, names and manifest."""

    RT_VERSION, RT_MANIFEST, US_ENGLISH = 16, 24, 0x409

    def setUp(self):
        self.resources = pe_resources(POWERS)[1]

    def test_version_and_names(self):
        self.assertEqual({key[:2] for key in self.resources}, {(self.RT_VERSION, 1), (self.RT_MANIFEST, 1)})
        fixed, strings = version_info(self.resources[self.RT_VERSION, 1, self.US_ENGLISH])
        self.assertEqual(fixed[0], 0xFEEF04BD, "VS_FIXEDFILEINFO's signature")
        numbers = [int(n) for n in VERSION.split(".")] + [0]
        packed = [numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]]
        self.assertEqual(list(fixed[2:6]), packed * 2, "file and product version")
        self.assertEqual(fixed[8:10], (0x40004, 1), "a Windows NT application")
        self.assertEqual(strings, {
            "CompanyName": "The powers developers",
            "FileDescription": cpack_setting("CPACK_PACKAGE_DESCRIPTION_SUMMARY"),
            "FileVersion": VERSION,
            "InternalName": "powers",
            "LegalCopyright": "Copyright (c) 2026 The powers developers. ISC license.",
            "OriginalFilename": "powers.exe",
            "ProductName": "powers",
            "ProductVersion": VERSION,
        })

    def test_manifest_runs_as_the_invoker_on_windows_10_and_11(self):
        manifest = ElementTree.fromstring(self.resources[self.RT_MANIFEST, 1, self.US_ENGLISH])
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
        identity = manifest.find(v1 + "assemblyIdentity")
        self.assertEqual((identity.get("name"), identity.get("version")), ("powers", VERSION + ".0"))
        levels = [e.get("level") for e in manifest.iter(v3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = [e.get("Id") for e in manifest.iter(compatibility + "supportedOS")]
        self.assertEqual(systems, ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])


if __name__ == "__main__":
    unittest.main()
