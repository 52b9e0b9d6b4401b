"""A new version, made in a source tree as a maintainer makes it:

    bump_version.py next VERSION        prints the next patch release
    bump_version.py project OLD NEW     sets project()'s VERSION to NEW
    bump_version.py changelog OLD NEW   puts an entry for NEW, worded as
                                        OLD's, first in the changelog

in the source tree the working directory is, or, imported, in the tree named.
"""

import os
import sys

PROJECT = "CMakeLists.txt"
CHANGELOG = os.path.join("packaging", "debian", "changelog")


def next_patch(version):
    """The next patch release."""
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def edit(path, change):
    """Change the file at path, which must change."""
    with open(path) as f:
        text = f.read()
    changed = change(text)
    if changed == text:
        sys.exit(f"bump_version.py: nothing to change in {path}")
    with open(path, "w") as f:
        f.write(changed)


def bump_project(tree, old, new):
    edit(os.path.join(tree, PROJECT), lambda text: text.replace(
        f"project(powers VERSION {old}\n", f"project(powers VERSION {new}\n", 1))


def bump_changelog(tree, old, new):
    def with_entry(changelog):
        first = changelog[:changelog.index("\n", changelog.index("\n -- ")) + 1]
        if not first.startswith(f"powers ({old}) "):
            return changelog
        return first.replace(f"powers ({old})", f"powers ({new})", 1) + "\n" + changelog
    edit(os.path.join(tree, CHANGELOG), with_entry)


def main(what="", *versions):
    if what == "next" and len(versions) == 1:
        print(next_patch(*versions))
    elif what in ("project", "changelog") and len(versions) == 2:
        (bump_project if what == "project" else bump_changelog)(".", *versions)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(*sys.argv[1:])
