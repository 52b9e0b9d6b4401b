"""What Windows sees of powers.exe: the DLLs it needs, which every 64-bit Windows
has, its version resource and manifest, and the wait. Nothing here needs
POSIX, so that these groups run on Windows itself as well as under Wine."""

import os
import re
import subprocess
import threading
import unittest
import xml.etree.ElementTree as ElementTree

from build_tree import SOURCE, VERSION, cpack_setting
from groups import group
from harness import (NEWLINE, POWERS, SCRIPTED_CLOCK, STALL, TABLE, TIMEOUT,
                     assert_table_and_summary, end_the_wait, end_on_exit, read_to_the_summary,
                     start, still_waiting, type_into, windows_path)
from pe import pe_resources, version_info


@group(builds="windows", host="any", status=False)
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
        self.assertLessEqual({"fprintf", "getchar", "fflush"}, imports["msvcrt.dll"])
        # The ticks come from the performance counter, which a stepped system time leaves alone.
        self.assertLessEqual({"QueryPerformanceCounter", "QueryPerformanceFrequency"},
                             imports["kernel32.dll"])


@group(builds="windows", host="any", status=False)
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
        # What the file's properties show, from the project's own facts: its
        # name, version, description and vendor, and the license's holder.
        name = cpack_setting("CPACK_PACKAGE_NAME")
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            holder = f.readline().rstrip("\n")
        self.assertRegex(strings.pop("LegalCopyright"), rf"\A{re.escape(holder)}\. ISC license\.\Z")
        self.assertEqual(strings, {
            "CompanyName": cpack_setting("CPACK_PACKAGE_VENDOR"),
            "FileDescription": cpack_setting("CPACK_PACKAGE_DESCRIPTION_SUMMARY"),
            "FileVersion": VERSION,
            "InternalName": name,
            "OriginalFilename": name + ".exe",
            "ProductName": name,
            "ProductVersion": VERSION,
        })

    def test_manifest_runs_as_the_invoker_on_windows_10_and_11(self):
        manifest = ElementTree.fromstring(self.resources[self.RT_MANIFEST, 1, self.US_ENGLISH])
        v1, v3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
        compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
        identity = manifest.find(v1 + "assemblyIdentity")
        self.assertEqual((identity.get("name"), identity.get("version")),
                         (cpack_setting("CPACK_PACKAGE_NAME"), VERSION + ".0"))
        levels = [e.get("level") for e in manifest.iter(v3 + "requestedExecutionLevel")]
        self.assertEqual(levels, ["asInvoker"])
        systems = [e.get("Id") for e in manifest.iter(compatibility + "supportedOS")]
        self.assertEqual(systems, ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"])


@group(builds="windows", host="any", wait=True)
class WaitTest(unittest.TestCase):
    """The wait, watched without select or /proc: a thread reads the output."""

    def test_one_character_on_a_pipe_that_stays_open_ends_the_wait(self):
        proc = start(self, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stdin.close)
        # Ended before its pipes are closed: the thread below may still be
        # reading one, and a close would wait for it.
        end_on_exit(self, proc)
        output, began, ended = bytearray(), threading.Event(), threading.Event()

        def read_to_the_summary():
            while not output.endswith(b" seconds") and (data := proc.stdout.read1(65536)):
                output.extend(data)
                began.set()
            began.set()
            ended.set()

        threading.Thread(target=read_to_the_summary, daemon=True).start()
        began.wait(TIMEOUT)
        self.assertTrue(ended.wait(STALL), "no summary, and no end of the output")
        assert_table_and_summary(self, bytes(output))

        # There is no view here of what it waits in: it must outlive a second.
        end_the_wait(self, proc, type_into(proc, b"x"))
        self.assertEqual(proc.stdout.read(), b"", "nothing after the summary")


# A helper of the tests' own, and select on its pipes, under Wine.
@group(builds="windows", wait=True)
class NoWaitPipeTest(unittest.TestCase):
    """A pipe in no-wait mode, as a parent may leave it: a read of it fails at
    once while it is empty, and a write takes only what it has room for. The
    program waits for its character all the same, and loses no output; the
    pipe keeps its mode, which the helper checks once the program has ended."""

    # The room of the helper's pipe.
    PIPE_ROOM = 4096

    def start(self, end, **kwargs):
        """Start powers.exe with its standard input or output (end: in, out)
        a pipe in no-wait mode."""
        return start(self, [end, windows_path(POWERS)], os.environ["POWERS_NO_WAIT_PIPE"],
                     **kwargs)

    def test_still_waits_on_standard_input_and_one_character_ends_it(self):
        proc = self.start("in", stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(proc.stdin.close)
        read_to_the_summary(self, proc.stdout.fileno())
        still_waiting(self, proc)
        end_the_wait(self, proc, type_into(proc, b"x"))

    def out(self, *args, program=POWERS, env=None):
        """Run program with its standard output a pipe that the helper makes
        no-wait and reads as args say; return its output, once it has ended
        with status 0."""
        proc = start(self, ["out", windows_path(program), *map(str, args)],
                     os.environ["POWERS_NO_WAIT_PIPE"], stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, env=env)
        output, _ = proc.communicate(timeout=TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        return output

    def test_every_row_on_standard_output(self):
        # The pipe is read a second late, and then slowly; end-of-file on
        # standard input ends the run as soon as its summary is out. Another
        # program may make the pipe no-wait at any time: before the start,
        # or while the table waits for room in it.
        for milliseconds in (0, 200, 800):
            with self.subTest(no_wait_after_ms=milliseconds):
                assert_table_and_summary(self, self.out(milliseconds))

    def test_the_end_after_a_pause_of_the_reader(self):
        # The reader stops for a second just before the end, with the pipe
        # full and one byte of the output still to come, as a pager stops at
        # its last screen: the program has had the time to end meanwhile. A
        # clock of two equal readings gives an output of a known length.
        env = dict(os.environ, POWERS_TICKS="0 0")
        pause_at = len(TABLE + NEWLINE + b"Time = 0 seconds") - self.PIPE_ROOM - 1
        output = self.out(0, 1000, pause_at, program=SCRIPTED_CLOCK, env=env)
        assert_table_and_summary(self, output)


if __name__ == "__main__":
    unittest.main()
