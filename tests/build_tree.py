"""The trees the tests look at: the sources, the build (POWERS_BUILD_DIR), and
what the build told CPack."""

import os
import re
import sys

BUILD = os.environ["POWERS_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpack_setting(name):
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
        return re.search(rf'^set\({name} "([^"]*)"\)$', f.read(), re.M)[1]


def cache_setting(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        found = re.search(rf"^{name}:[A-Z]*=(.*)$", f.read(), re.M)
    return found[1] if found else None


VERSION = cpack_setting("CPACK_PACKAGE_VERSION")
# Linked statically, for any Linux: packed as a .tar.gz alone.
STATIC = (cache_setting("POWERS_STATIC") or "").upper() in ("ON", "TRUE", "YES", "1")

# ctest does not configure the build again: after a version bump, the build
# would still speak of the old one.
with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
    _sources = re.search(r"^project\(\w+ VERSION (\S+)$", f.read(), re.M)[1]
if _sources != VERSION:
    sys.exit(f"{BUILD} was built for version {VERSION}, and the sources are at {_sources}: "
             f"build it again first (cmake --build {BUILD}), then run the tests.")
