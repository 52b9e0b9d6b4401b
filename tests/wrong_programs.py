"""Wrong programs: each the real program with one plausible fault, and the
groups of cases that must catch it. A check that no wrong program gets past
is a check that can fail.

The build asks this table what to make:

    wrong_programs.py PLATFORM NATIVE OUT

writes, for every wrong program that applies to PLATFORM (posix or windows)
and to a native run or one under an emulator (NATIVE 1 or 0), its changed
source to OUT/NAME/, and prints one line for it, its fields parted by tabs:

    NAME UNIT SOURCE MODE GROUP...

UNIT is the source of the program that SOURCE takes the place of, or * when
SOURCE is a whole program of its own; MODE is "every-case" when every case
of each group must fail, "any-case" when one failing case will do; GROUP *
stands for every group that runs the program.
"""

import os
import pathlib
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Every group that checks the exit status: where a launcher loses it on the
# way, the program that exits 1 gets past them all.
CHECK_THE_STATUS = [
    "test_output.TableTest", "test_output.ArgumentsTest",
    "test_clock.ArithmeticTest", "test_clock.SlowReaderTest",
    "test_wait.EndOfFileTest", "test_wait.CharacterTest", "test_wait.TerminalTest",
    "test_wait.NonBlockingInputTest", "test_wait.NonCanonicalTerminalTest",
    "test_wait.SignalTest", "test_wait.FailedPollTest",
    "test_write_failures.WriteFailureTest", "test_write_failures.FullDeviceTest",
    "test_write_failures.FileSizeLimitTest", "test_windows.WaitTest",
]
WAIT = [
    "test_wait.CharacterTest", "test_wait.TerminalTest", "test_wait.NonBlockingInputTest",
    "test_wait.NonCanonicalTerminalTest", "test_wait.SignalTest",
    "test_wait.FailedPollTest", "test_write_failures.WriteFailureTest",
    "test_write_failures.FullDeviceTest", "test_write_failures.FileSizeLimitTest",
    "test_windows.WaitTest",
]

MAIN = "src/powers.cpp"
INPUT = "src/input_posix.cpp"

# name, where it applies, the unit it changes, its changes (text, replacement)
# or a source of its own, and the groups that must catch it. Where: posix or
# windows alone, native or emulated alone, or everywhere (None).
WRONG = [
    ("stand_in", None, "*", "tests/stand_in.cpp", ["*"]),
    ("exits_non_zero", None, MAIN, [("return 0;", "return 1;")], CHECK_THE_STATUS),
    ("no_wait", None, MAIN, [("\tread_character();\n", "")], WAIT),
    ("waits_for_a_whole_line", None, MAIN,
     [("\tread_character();", "\tfor (int c = 0; c != '\\n' && c != EOF;)\n\t\tc = read_character();")],
     ["test_wait.CharacterTest", "test_windows.WaitTest"]),
    ("text_after_seconds", None, MAIN, [('%g seconds"', '%g seconds\\n"')],
     ["test_output.TableTest", "test_output.SummaryTest"]),
    ("no_flush_before_the_wait", None, MAIN, [("\tflush_output();\n", "")],
     ["test_wait.CharacterTest", "test_wait.NonBlockingInputTest", "test_windows.WaitTest"]),
    ("flush_inside_the_interval", None, MAIN,
     [("\tconst int32_t end_ticks", "\tfflush(stdout);\n\tconst int32_t end_ticks")],
     ["test_clock.ArithmeticTest"]),
    ("table_buffered_whole", None, MAIN,
     [("\tconst int32_t start_ticks",
       "\tstatic char table[1 << 20];\n\tsetvbuf(stdout, table, _IOFBF, sizeof table);\n"
       "\tconst int32_t start_ticks")],
     ["test_clock.ArithmeticTest", "test_clock.SlowReaderTest"]),
    ("buffer_of_64_kib", None, MAIN,
     [("\tconst int32_t start_ticks",
       "\tstatic char buffer[1 << 16];\n\tsetvbuf(stdout, buffer, _IOFBF, sizeof buffer);\n"
       "\tconst int32_t start_ticks")],
     ["test_clock.ArithmeticTest"]),
    ("terminal_fully_buffered", "posix", MAIN,
     [("\tconst int32_t start_ticks",
       "\tsetvbuf(stdout, nullptr, _IOFBF, BUFSIZ);\n\tconst int32_t start_ticks")],
     ["test_output.TerminalWritesTest"]),
    ("seconds_per_tick_a_float", None, MAIN,
     [("seconds_per_tick = 0.001;", "seconds_per_tick = 0.001f;")], ["test_clock.ArithmeticTest"]),
    ("tick_difference_formed_first", None, MAIN,
     [("static_cast<double>(end_ticks) * seconds_per_tick -\n"
       "\t    static_cast<double>(start_ticks) * seconds_per_tick;",
       "(static_cast<double>(end_ticks) - static_cast<double>(start_ticks)) * seconds_per_tick;")],
     ["test_clock.ArithmeticTest"]),
    ("tick_difference_in_32_bits", None, MAIN,
     [("static_cast<double>(end_ticks) * seconds_per_tick -\n"
       "\t    static_cast<double>(start_ticks) * seconds_per_tick;",
       "static_cast<double>(end_ticks - start_ticks) * seconds_per_tick;")],
     ["test_clock.ArithmeticTest"]),
    ("cube_in_32_bits", None, MAIN, [("int64_t{square} * n", "square * n")],
     ["test_output.TableTest"]),
    ("reader_gone_kills_it", "posix", MAIN, [("\tsignal(SIGPIPE, SIG_IGN);\n", "")],
     ["test_write_failures.WriteFailureTest"]),
    ("file_size_limit_kills_it", "posix", MAIN, [("\tsignal(SIGXFSZ, SIG_IGN);\n", "")],
     ["test_write_failures.FileSizeLimitTest"]),
    ("interrupt_ignored", "posix", MAIN,
     [("#ifdef SIGPIPE\n", "\tsignal(SIGINT, SIG_IGN);\n\tsignal(SIGTERM, SIG_IGN);\n#ifdef SIGPIPE\n")],
     ["test_wait.SignalTest"]),
    # The clock.
    ("c_runtime_clock", "posix", "src/clock_posix.cpp", "tests/wrong/clock_c_runtime.cpp",
     ["test_clock.SlowReaderTest"]),
    ("c_runtime_clock", "windows", "src/clock_windows.cpp", "tests/wrong/clock_c_runtime.cpp",
     ["test_clock.SlowReaderTest"]),
    ("clock_in_tenths_of_milliseconds", "posix", "src/clock_posix.cpp",
     [("/ 1000000)", "/ 100000)")], ["test_clock.SlowReaderTest"]),
    ("clock_in_tenths_of_milliseconds", "windows", "src/clock_windows.cpp",
     [("counts / per_second * 1000 + counts % per_second * 1000 / per_second",
       "counts / per_second * 10000 + counts % per_second * 10000 / per_second")],
     ["test_clock.SlowReaderTest"]),
    ("clock_follows_the_system_time", "posix", "src/clock_posix.cpp",
     [("CLOCK_MONOTONIC", "CLOCK_REALTIME")], ["test_clock.SlowReaderTest"]),
    # The wait on a standard input that reads nothing at once.
    ("non_blocking_input_ends_the_wait", "posix", INPUT,
     [("why == EAGAIN || why == EWOULDBLOCK", "false")], ["test_wait.NonBlockingInputTest"]),
    ("non_blocking_flag_cleared", "posix", INPUT,
     [("#include <errno.h>\n", "#include <errno.h>\n#include <fcntl.h>\n"),
      ("int read_character()\n{\n",
       "int read_character()\n{\n"
       "\tfcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);\n")],
     ["test_wait.NonBlockingInputTest"]),
    # Under an emulator a spinning program also seems to wait.
    ("spins_instead_of_polling", "posix native", INPUT,
     [("if (!nothing_yet || !readable())", "if (!nothing_yet)")],
     ["test_wait.NonBlockingInputTest", "test_wait.NonCanonicalTerminalTest"]),
    ("wait_gives_up_after_two_seconds", "posix", INPUT,
     [("poll(&input, 1, -1)", "poll(&input, 1, 2000)")], ["test_wait.NonCanonicalTerminalTest"]),
    ("failed_poll_tried_again", "posix", INPUT,
     [("return ready > 0 && (input.revents & POLLIN) != 0;", "return true;")],
     ["test_wait.FailedPollTest"]),
    ("read_of_nothing_taken_for_end_of_file", "posix", INPUT,
     [(": non_canonical;", ": false;")], ["test_wait.NonCanonicalTerminalTest"]),
    ("terminal_set_to_wait", "posix", INPUT,
     [("\treturn tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) == 0;",
       "\tif (tcgetattr(STDIN_FILENO, &settings) != 0 || (settings.c_lflag & ICANON) != 0)\n"
       "\t\treturn false;\n"
       "\tsettings.c_cc[VMIN] = 1;\n"
       "\treturn tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;")],
     ["test_wait.NonCanonicalTerminalTest"]),
    ("terminal_left_raw", "posix", INPUT,
     [("int read_character()\n{\n",
       "int read_character()\n{\n"
       "\ttermios raw;\n"
       "\tif (tcgetattr(STDIN_FILENO, &raw) == 0) {\n"
       "\t\traw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);\n"
       "\t\ttcsetattr(STDIN_FILENO, TCSANOW, &raw);\n"
       "\t}\n")],
     ["test_wait.TerminalTest", "test_wait.NonCanonicalTerminalTest"]),
    # Natively an ignored signal interrupts nothing.
    ("interrupted_read_ends_the_wait", "posix emulated", INPUT,
     [("\t\tif (failed && why == EINTR)\n\t\t\tcontinue;\n", "")],
     ["test_wait.SignalTest"]),
    ("interrupted_poll_ends_the_wait", "posix emulated", INPUT,
     [("while ((ready = poll(&input, 1, -1)) < 0 && errno == EINTR)\n\t\t;",
       "ready = poll(&input, 1, -1);")],
     ["test_wait.SignalTest"]),
]


def posix(path):
    """The path with forward slashes, which CMake takes on every system."""
    return pathlib.Path(path).as_posix()


def write_if_changed(path, text):
    """Rewrite only what changed, so that the build compiles only that."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main(platform, native, out):
    here = {platform, "native" if native == "1" else "emulated"}
    for name, where, unit, change, groups in WRONG:
        if where and not set(where.split()) <= here:
            continue
        mode = "every-case" if groups == ["*"] else "any-case"
        if isinstance(change, str):
            print(name, unit, posix(os.path.join(ROOT, change)), mode, *groups, sep="\t")
            continue
        with open(os.path.join(ROOT, unit)) as f:
            text = f.read()
        for old, new in change:
            if text.count(old) != 1:
                sys.exit(f"wrong program {name}: {unit} holds {text.count(old)} times, not once, "
                         f"the text {old!r}; bring its row up to date")
            text = text.replace(old, new)
        source = os.path.join(out, name, os.path.basename(unit))
        write_if_changed(source, text)
        print(name, unit, posix(source), mode, *groups, sep="\t")


if __name__ == "__main__":
    main(*sys.argv[1:])
