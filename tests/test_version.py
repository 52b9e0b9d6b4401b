"""A new version, made as a maintainer makes it: project()'s VERSION and the
changelog's first entry bumped in a copy of the sources, and the release build
packed again in the tree that packed the old one."""

import gzip
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from build_tree import BUILD, SOURCE, VERSION
from bump_version import bump_changelog, bump_project, next_patch
from groups import group
from packages import checksummed, files_in


# It builds and packs a copy of the tree, natively, as the .deb is made.
@group(builds="debian", program=False)
class VersionBumpTest(unittest.TestCase):
    OLD, NEW = VERSION, next_patch(VERSION)

    @classmethod
    def setUpClass(cls):
        cls.sources = tempfile.mkdtemp(dir=BUILD, prefix="version_bump.")
        cls.addClassCleanup(shutil.rmtree, cls.sources)
        shutil.copytree(SOURCE, cls.sources, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns(".git", "build", "__pycache__"))
        cls.tree = os.path.join(cls.sources, "build", "release")
        # No git history in the copy to date the packages by.
        environment = dict(os.environ, SOURCE_DATE_EPOCH="1800000000")

        def run(*command, cwd=cls.sources):
            subprocess.run(command, cwd=cwd, env=environment, check=True, stdout=subprocess.DEVNULL)

        def pack():
            run("cmake", "--build", "--preset", "release")
            run("cpack", cwd=cls.tree)

        run("cmake", "--preset", "release")
        pack()
        bump_project(cls.sources, cls.OLD, cls.NEW)
        bump_changelog(cls.sources, cls.OLD, cls.NEW)
        pack()
        arch = subprocess.run(["dpkg", "--print-architecture"], check=True, stdout=subprocess.PIPE,
                              text=True).stdout.strip()
        cls.packages = {version: [f"powers-{version}-Linux.tar.gz", f"powers_{version}_{arch}.deb"]
                        for version in (cls.OLD, cls.NEW)}

    def test_checksums_list_the_new_packages_alone(self):
        self.assertLessEqual(set(self.packages[self.OLD]), set(os.listdir(self.tree)),
                             "the old packages are still there")
        self.assertEqual(checksummed(self, self.tree), self.packages[self.NEW])

    def test_new_packages_name_the_new_version_inside(self):
        tarball, deb = (os.path.join(self.tree, name) for name in self.packages[self.NEW])
        with tarfile.open(tarball) as archive:
            self.assertEqual({name.split("/", 1)[0] for name in archive.getnames()},
                             {f"powers-{self.NEW}-Linux"})
        version = subprocess.run(["dpkg-deb", "--field", deb, "Version"], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
        self.assertEqual(version, self.NEW + "\n")
        for kind, files, root in (("tar.gz", files_in(tarball), ""), ("deb", files_in(deb), "usr/")):
            with self.subTest(kind):
                page = gzip.decompress(files[root + "share/man/man1/powers.1.gz"]).decode()
                self.assertRegex(page.partition("\n")[0],
                                 rf'^\.TH POWERS 1 \S+ "powers {re.escape(self.NEW)}" ')
                changelog = gzip.decompress(files[root + "share/doc/powers/changelog.gz"]).decode()
                self.assertTrue(changelog.startswith(f"powers ({self.NEW}) "), changelog[:80])


if __name__ == "__main__":
    unittest.main()
