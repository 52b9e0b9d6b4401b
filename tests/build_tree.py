"""The trees the tests look at: the sources, the build (POWERS_BUILD_DIR), and
what the build told CPack."""

import os
import re

BUILD = os.environ["POWERS_BUILD_DIR"]
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def cpack_setting(name):
    with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
        return re.search(rf'^set\({name} "([^"]*)"\)$', f.read(), re.M)[1]


VERSION = cpack_setting("CPACK_PACKAGE_VERSION")
