"""Outputs that refuse the writes: the run goes on to its wait and exits 0."""

import os
import resource
import subprocess
import tempfile
import unittest

from groups import group
from harness import (NEWLINE, TABLE, end_the_wait, start)


class FailingOutput:
    """Start powers on an output that fails, and see it through its wait."""

    def start(self, **kwargs):
        proc = start(self, stdin=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
        self.addCleanup(proc.stderr.close)
        return proc

    def finish(self, proc):
        def type_enter():
            proc.stdin.write(b"\n")
            proc.stdin.close()

        end_the_wait(self, proc, type_enter)
        self.assertEqual(proc.stderr.read(), b"")


@group(wait=True)
class WriteFailureTest(FailingOutput, unittest.TestCase):
    def test_closed_output(self):
        self.finish(self.start(stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1)))

    def test_reader_gone_after_three_rows(self):
        # As in: powers | head -n 3
        proc = self.start(stdout=subprocess.PIPE)
        lines = [proc.stdout.readline() for _ in range(3)]
        proc.stdout.close()
        self.assertEqual(lines, [b"  1     1        1" + NEWLINE, b"  2     4        8" + NEWLINE,
                                 b"  3     9       27" + NEWLINE])
        self.finish(proc)


# A device that refuses every write is POSIX's.
@group(builds="posix", wait=True)
class FullDeviceTest(FailingOutput, unittest.TestCase):
    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            self.finish(self.start(stdout=full))


# A file-size limit is POSIX's.
@group(builds="posix", wait=True)
class FileSizeLimitTest(FailingOutput, unittest.TestCase):
    def test_writes_past_the_limit_fail_and_the_run_goes_on(self):
        # As in: ulimit -f 64; powers > file
        limit = 64 * 1024

        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        with tempfile.TemporaryFile() as file:
            self.finish(self.start(stdout=file, preexec_fn=limit_file_size))
            file.seek(0)
            self.assertEqual(file.read(), TABLE[:limit])


if __name__ == "__main__":
    unittest.main()
