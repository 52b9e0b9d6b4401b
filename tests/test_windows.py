"""The Windows build needs nothing but what every 64-bit Windows has."""

import os
import re
import subprocess
import unittest

from harness import POWERS


class ImportsTest(unittest.TestCase):
    def test_only_the_system_dlls_and_the_c_runtimes_own_routines(self):
        dump = subprocess.run([os.environ["POWERS_OBJDUMP"], "-p", POWERS], check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        imports = {}
        for block in re.split(r"\n\s*DLL Name: ", dump)[1:]:
            dll, _, rest = block.partition("\n")
            imports[dll.strip().lower()] = set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", rest,
                                                          re.M))
        self.assertEqual(set(imports), {"kernel32.dll", "msvcrt.dll"})
        self.assertLessEqual({"printf", "getchar", "fflush"}, imports["msvcrt.dll"])
        # The ticks come from the performance counter, which a stepped system time leaves alone.
        self.assertLessEqual({"QueryPerformanceCounter", "QueryPerformanceFrequency"},
                             imports["kernel32.dll"])


if __name__ == "__main__":
    unittest.main()
