"""What a user installs: the program, its manual page and its license, by hand or as a package."""

import email.utils
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from build_tree import BUILD, SOURCE, STATIC, VERSION, cpack_setting
from groups import group
from harness import POWERS, WINDOWS, assert_table_and_summary, need, run
from packages import checksummed, files_in
from pe import pe_resources

NAME = cpack_setting("CPACK_PACKAGE_NAME")
PROGRAM = NAME + (".exe" if WINDOWS else "")
DOC = f"share/doc/{NAME}/"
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


def release_date(version):
    """The date of the changelog's entry for version, as YYYY-MM-DD."""
    entry = source("packaging", "debian", "changelog").decode().partition(f"{NAME} ({version}) ")[2]
    signed = re.search(r"^ -- .*?  (.*)$", entry, re.M)[1]
    return email.utils.parsedate_to_datetime(signed).date().isoformat()


def text_of(data):
    """A file's text, uncompressed where it is gzip's."""
    return (gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data).decode(errors="replace")


# Windows has no manual pages.
@group(builds="posix", program=False)
class ManualPageTest(unittest.TestCase):
    def test_man_finds_the_installed_page_by_the_path(self):
        man = need(self, "man", "man-db")
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            # As the README says: with the prefix's bin on the PATH, and no MANPATH.
            env = {"PATH": os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
                   "LANG": "C"}
            found = subprocess.run([man, "-w", NAME], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
            self.assertEqual(found.returncode, 0, found.stdout)
            self.assertEqual(os.path.commonpath([found.stdout.strip(), prefix]), prefix,
                             found.stdout)

    def test_installed_page_names_this_version_and_formats_without_warnings(self):
        with tempfile.TemporaryDirectory() as prefix:
            install(prefix)
            with gzip.open(os.path.join(prefix, "share", "man", "man1", f"{NAME}.1.gz")) as f:
                page = f.read().decode()
        # The version and the date of its entry in the changelog.
        self.assertTrue(page.startswith(f'.TH POWERS 1 {release_date(VERSION)} "{NAME} {VERSION}" '
                                        '"User Commands"\n'), page[:80])
        result = subprocess.run(["groff", "-man", "-ww", "-z"], input=page, stderr=subprocess.PIPE,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class Packages(unittest.TestCase):
    """Installs once, and makes the packages once, each into a directory of its own."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, cls.prefix)
        install(cls.prefix)
        cls.installed = files_under(cls.prefix)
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
        if STATIC:
            return
        files = files_in(self.packages["deb"])
        self.assertTrue(all(name.startswith("usr/") for name in files), files.keys())
        yield "deb", {name[len("usr/"):]: data for name, data in files.items()}


@group(builds="shipped", program=False)
class PackageTest(Packages):
    def test_install_gives_what_a_user_is_told_of_and_nothing_else(self):
        # The program, found on the PATH, runs.
        program = shutil.which(PROGRAM, path=os.path.join(self.prefix, "bin"))
        self.assertIsNotNone(program, f"no {PROGRAM} in the prefix's bin: {self.installed}")
        result = run(program=program)
        self.assertEqual(result.returncode, 0, result.stderr)
        assert_table_and_summary(self, result.stdout)
        # Every other file is the manual page (ManualPageTest: man finds it),
        # or the license, the changelog or the README.
        license_text = " ".join(source("LICENSE").decode().split("\n\n")[1].split())
        told = {
            "the manual page": lambda text: text.startswith(".TH "),
            "the license": lambda text: license_text in " ".join(text.split()),
            "the changelog": lambda text: text == source("packaging", "debian", "changelog").decode(),
            "the README": lambda text: text == source("README.md").decode(),
        }
        seen = {"the program"}
        for name in sorted(self.installed - {os.path.relpath(program, self.prefix)}):
            with open(os.path.join(self.prefix, name), "rb") as f:
                text = text_of(f.read())
            what = [what for what, holds in told.items() if holds(text)]
            self.assertTrue(what, f"{name} is installed, and a user is told nothing of it")
            seen.update(what)
        self.assertIn("the license", seen)

    def test_packages_hold_the_installed_files(self):
        self.assertEqual(set(self.packages),
                         {"zip"} if WINDOWS else {"gz"} if STATIC else {"gz", "deb"})
        for kind, files in self.package_files():
            with self.subTest(kind):
                self.assertEqual(set(files), self.installed)
                if WINDOWS:
                    # The very program the tests ran, with no link time in
                    # its header.
                    with open(POWERS, "rb") as f:
                        self.assertEqual(files[f"bin/{PROGRAM}"], f.read())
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


# Only a static build with musl is made to be.
@group(builds=("static", "musl"), program=False)
class StaticProgramTest(Packages):
    """A program for any Linux of its machine, whatever its C library: it
    needs no loader and no shared library, and its package says so."""

    def test_the_program_needs_no_loader_and_no_library(self):
        for kind, program in [("built", POWERS), *((f"in the {kind}", files["bin/powers"])
                                                   for kind, files in self.package_files())]:
            with self.subTest(kind), tempfile.NamedTemporaryFile() as copy:
                if isinstance(program, bytes):
                    copy.write(program)
                    copy.flush()
                    program = copy.name
                described = subprocess.run(["file", "-b", program], check=True,
                                           stdout=subprocess.PIPE, text=True).stdout
                self.assertIn("statically linked", described)
                self.assertNotIn("INTERP", readelf("--program-headers", program))
                self.assertNotIn("(NEEDED)", readelf("--dynamic", program))

    def test_the_package_names_the_machine_and_the_c_library(self):
        machine = os.uname().machine
        self.assertEqual(os.path.basename(self.packages["gz"]),
                         f"{NAME}-{VERSION}-{machine}-linux-musl.tar.gz")


@group(builds="debian", program=False)
class DebianTest(Packages):
    """The Linux packages, laid out and checked as Debian wants them."""

    def test_compressed_files_keep_no_name_or_time(self):
        # The page as the build made it: ManualPageTest reads what it says.
        with open(os.path.join(BUILD, "packaging", "man", f"{NAME}.1"), "rb") as f:
            page = f.read()
        expected = {f"share/man/man1/{NAME}.1.gz": page,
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
