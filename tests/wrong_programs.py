"""Wrong programs: each the real program with one plausible fault, and the
groups of cases that must catch it. A check that no wrong program gets past
is a check that can fail.

Each row is made from the sources as they are, with one unit changed by its
edits or replaced by a source of its own. An edit names a text that must occur
once in the unit: rows may share one freely. Within a row the edits apply in
turn: an insertion (before, after) leaves its anchor for the next edit, a
replacement or a deletion does not.

The build asks this table what to make:

    wrong_programs.py OUT

writes each changed unit to OUT/NAME/, and prints, for tests/CMakeLists.txt to
evaluate, a powers_wrong_program(NAME BUILDS WORD... [UNIT UNIT] SOURCE SOURCE
CASES any-case|every-case GROUPS
GROUP...) call a row, and the sources it read. For people:

    wrong_programs.py --list

prints a line a row: its name, the unit it changes (- for a whole program),
its builds (words joined by +, all of which must hold) and the groups that
must catch it, as CTest names them. It writes nothing.
"""

import dataclasses
import os
import pathlib
import sys

from groups import cmake, ctest_name, declared

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GROUPS = declared()


@dataclasses.dataclass(frozen=True)
class Edit:
    old: str
    new: str


def replace(old, new):
    return Edit(old, new)


def delete(old):
    return Edit(old, "")


def before(anchor, text):
    return Edit(anchor, text + anchor)


def after(anchor, text):
    return Edit(anchor, anchor + text)


@dataclasses.dataclass(frozen=True)
class Wrong:
    name: str
    # The groups that must catch it.
    caught_by: tuple
    # The unit of the program it changes by its edits, or replaces by source;
    # None when source is a whole program of its own.
    unit: str = None
    edits: tuple = ()
    source: str = None
    # The builds it applies to, as a group's (tests/groups.py).
    builds: tuple = ("everywhere",)
    # Whether every case of each group must fail, not merely one.
    every_case: bool = False


# The groups that each sort of fault must get past none of, as they declare.
LOOKS_AT_THE_PROGRAM = tuple(g.name for g in GROUPS if g.program)
CHECKS_THE_STATUS = tuple(g.name for g in GROUPS if g.status)
SEES_THE_WAIT = tuple(g.name for g in GROUPS if g.wait)

MAIN = "src/powers.cpp"
INPUT = "src/input_posix.cpp"
INPUT_WINDOWS = "src/input_windows.cpp"
OUTPUT = "src/output_posix.cpp"
OUTPUT_WINDOWS = "src/output_windows.cpp"
CLOCK_POSIX = "src/clock_posix.cpp"
CLOCK_WINDOWS = "src/clock_windows.cpp"

# Anchors in MAIN that several rows use.
FIRST_READING = "\tconst int32_t start_ticks"
ELAPSED = ("static_cast<double>(end_ticks) * seconds_per_tick -\n"
           "\t    static_cast<double>(start_ticks) * seconds_per_tick;")
# And in INPUT, and CLOCK_WINDOWS.
READ_CHARACTER = "int read_character()\n{\n"
MILLISECONDS = "counts / per_second * 1000 + counts % per_second * 1000 / per_second"
WAIT_LIMIT = "terminal_look_ms : -1"
LOOK_AGAIN = "return ready == 0 ||"
# And in OUTPUT.
OWN_OUTPUT = "FILE *own_output()\n{\n"

WRONG = [
    Wrong("stand_in", LOOKS_AT_THE_PROGRAM, source="tests/stand_in.cpp", every_case=True),
    Wrong("exits_non_zero", CHECKS_THE_STATUS, MAIN, [replace("return 0;", "return 1;")]),
    Wrong("no_wait", SEES_THE_WAIT, MAIN, [delete("\tread_character();\n")]),
    Wrong("waits_for_a_whole_line", ["test_wait.CharacterTest", "test_windows.WaitTest"], MAIN,
          [replace("\tread_character();",
                   "\tfor (int c = 0; c != '\\n' && c != EOF;)\n\t\tc = read_character();")]),
    Wrong("text_after_seconds", ["test_output.TableTest", "test_output.SummaryTest"], MAIN,
          [replace('%g seconds"', '%g seconds\\n"')]),
    Wrong("no_flush_before_the_wait",
          ["test_wait.CharacterTest", "test_wait.NonBlockingInputTest", "test_windows.WaitTest"],
          MAIN, [delete("\tflush_output(output);\n")]),
    Wrong("flush_inside_the_interval", ["test_clock.ArithmeticTest"], MAIN,
          [before("\tconst int32_t end_ticks", "\tflush_output(output);\n")]),
    Wrong("table_buffered_whole", ["test_clock.ArithmeticTest", "test_clock.SlowReaderTest"], MAIN,
          [before(FIRST_READING, "\tstatic char table[1 << 20];\n"
                                 "\tsetvbuf(output, table, _IOFBF, sizeof table);\n")]),
    Wrong("buffer_of_64_kib", ["test_clock.ArithmeticTest"], MAIN,
          [before(FIRST_READING, "\tstatic char buffer[1 << 16];\n"
                                 "\tsetvbuf(output, buffer, _IOFBF, sizeof buffer);\n")]),
    Wrong("seconds_per_tick_a_float", ["test_clock.ArithmeticTest"], MAIN,
          [replace("seconds_per_tick = 0.001;", "seconds_per_tick = 0.001f;")]),
    Wrong("tick_difference_formed_first", ["test_clock.ArithmeticTest"], MAIN,
          [replace(ELAPSED, "(static_cast<double>(end_ticks) - static_cast<double>(start_ticks))"
                            " * seconds_per_tick;")]),
    Wrong("tick_difference_in_32_bits", ["test_clock.ArithmeticTest"], MAIN,
          [replace(ELAPSED, "static_cast<double>(end_ticks - start_ticks) * seconds_per_tick;")]),
    Wrong("cube_in_32_bits", ["test_output.TableTest"], MAIN,
          [replace("int64_t{square} * n", "square * n")]),
    Wrong("reader_gone_kills_it", ["test_write_failures.WriteFailureTest"], MAIN,
          [delete("\tsignal(SIGPIPE, SIG_IGN);\n")], builds="posix"),
    Wrong("file_size_limit_kills_it", ["test_write_failures.FileSizeLimitTest"], MAIN,
          [delete("\tsignal(SIGXFSZ, SIG_IGN);\n")], builds="posix"),
    Wrong("interrupt_ignored", ["test_wait.SignalTest"], MAIN,
          [before("#ifdef SIGPIPE\n", "\tsignal(SIGINT, SIG_IGN);\n\tsignal(SIGTERM, SIG_IGN);\n")],
          builds="posix"),
    # A standard output left non-blocking.
    Wrong("non_blocking_output_drops_rows",
          ["test_output.NonBlockingOutputTest", "test_clock.SlowReaderTest"], MAIN,
          [replace("output = own_output();", "output = stdout;")], builds="posix"),
    Wrong("no_wait_pipe_drops_rows", ["test_windows.NoWaitPipeTest"], MAIN,
          [replace("output = own_output();", "output = stdout;")], builds="windows"),
    Wrong("no_wait_pipe_given_up_when_full", ["test_windows.NoWaitPipeTest"], OUTPUT_WINDOWS,
          [replace("\t\tSleep(wait_ms);\n", "\t\treturn false;\n")], builds="windows"),
    # As it was: a pipe of its own only where the mode was there at the start.
    Wrong("no_wait_pipe_relayed_only_from_the_start", ["test_windows.NoWaitPipeTest"],
          OUTPUT_WINDOWS,
          [after("\tstatic bool made;\n",
                 "\tDWORD state;\n"
                 "\tif (!GetNamedPipeHandleStateW(handle_of(_fileno(stdout)), &state, nullptr, nullptr,\n"
                 "\t        nullptr, nullptr, 0) || (state & PIPE_NOWAIT) == 0)\n"
                 "\t\treturn stdout;\n")],
          builds="windows"),
    Wrong("relay_not_waited_for", ["test_windows.NoWaitPipeTest"], OUTPUT_WINDOWS,
          [delete("\tWaitForSingleObject(relay, INFINITE);\n")], builds="windows"),
    Wrong("no_wait_pipe_read_at_once", ["test_windows.NoWaitPipeTest"], INPUT_WINDOWS,
          [replace("if (GetLastError() != ERROR_NO_DATA)", "if (true)")], builds="windows"),
    Wrong("non_blocking_output_flag_cleared", ["test_output.NonBlockingOutputTest"], OUTPUT,
          [after("#include <errno.h>\n", "#include <fcntl.h>\n"),
           after(OWN_OUTPUT,
                 "\tfcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) & ~O_NONBLOCK);\n"
                 "\treturn stdout;\n")],
          builds="posix"),
    # As it was: a stream of its own only where the flag was there at the start.
    Wrong("own_output_only_where_non_blocking_at_the_start",
          ["test_output.NonBlockingOutputTest", "test_clock.SlowReaderTest"], OUTPUT,
          [after("#include <errno.h>\n", "#include <fcntl.h>\n"),
           after(OWN_OUTPUT, "\tif ((fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0)\n"
                             "\t\treturn stdout;\n")],
          builds="posix"),
    Wrong("interrupted_write_gives_up", ["test_wait.SignalTest"], OUTPUT,
          [replace("n < 0 && errno == EINTR", "false")], builds=("posix", "emulated")),
    Wrong("interrupted_wait_for_room_gives_up", ["test_wait.SignalTest"], OUTPUT,
          [replace("while ((ready = poll(&output, 1, -1)) < 0 && errno == EINTR)\n\t\t;",
                   "ready = poll(&output, 1, -1);")],
          builds=("posix", "emulated")),
    Wrong("full_output_not_waited_for", ["test_output.NonBlockingOutputTest"], OUTPUT,
          [replace("|| !wait_for_room()", "|| true")], builds="posix"),
    Wrong("output_written_once", ["test_output.NonBlockingOutputTest"], OUTPUT,
          [replace("\t\t\twritten += static_cast<size_t>(n);", "\t\t\tbreak;")],
          builds="posix"),
    Wrong("own_output_fully_buffered", ["test_output.WritesTest"], OUTPUT,
          [replace("by_line = S_ISCHR(output.st_mode) && isatty(STDOUT_FILENO) == 1;",
                   "by_line = false;")],
          builds="posix"),
    Wrong("own_output_line_buffered", ["test_output.WritesTest"], OUTPUT,
          [replace("by_line = S_ISCHR(output.st_mode) && isatty(STDOUT_FILENO) == 1;",
                   "by_line = true;")],
          builds="posix"),
    # The writes as the C library's stream hands them on: glibc's are cut so
    # already, musl's are not.
    Wrong("writes_as_the_stream_cuts_them", ["test_output.WritesTest"], OUTPUT,
          [after("static ssize_t hold(void * /*cookie*/, const char *data, size_t size)\n{\n",
                 "\tmemcpy(held, data, size);\n"
                 "\theld_size = size;\n"
                 "\twrite_held(size);\n"
                 "\treturn static_cast<ssize_t>(size);\n")],
          builds="musl"),
    Wrong("line_feed_written_apart", ["test_output.WritesTest"], OUTPUT,
          [replace("const void *line_feed = by_line ? memrchr(held, '\\n', held_size) : nullptr;",
                   "const void *line_feed = by_line && held_size > 0 ? held + held_size - 1 : nullptr;")],
          builds="musl"),
    # The buffer the C library takes when it is given none.
    Wrong("own_output_in_blocks_of_bufsiz", ["test_output.WritesTest"], OUTPUT,
          [replace("output.st_blksize > 0 && static_cast<size_t>(output.st_blksize) < largest_block",
                   "false")],
          builds="posix"),
    # Opened anew where it can be, as one might to have a description that
    # blocks: another pseudo-terminal for a master, another offset for a file,
    # and whichever terminal /dev/tty names now.
    Wrong("output_opened_anew",
          ["test_output.NonBlockingOutputTest", "test_output.IndirectTerminalTest"], OUTPUT,
          [after("#include <errno.h>\n", "#include <fcntl.h>\n"),
           after(OWN_OUTPUT,
                 "\tconst int flags = fcntl(STDOUT_FILENO, F_GETFL);\n"
                 "\tchar path[32];\n"
                 "\tsnprintf(path, sizeof path, \"/proc/self/fd/%d\", STDOUT_FILENO);\n"
                 "\tconst int anew = flags == -1 || (flags & O_NONBLOCK) == 0 ? -1 :\n"
                 "\t    open(path, (flags & O_ACCMODE) | O_NOCTTY);\n"
                 "\tif (anew >= 0) {\n"
                 "\t\tdup2(anew, STDOUT_FILENO);\n"
                 "\t\tclose(anew);\n"
                 "\t\treturn stdout;\n"
                 "\t}\n")],
          builds="posix"),
    # The clock.
    Wrong("c_runtime_clock", ["test_clock.SlowReaderTest", "test_clock.MonotonicClockTest"],
          CLOCK_POSIX, source="tests/wrong/clock_c_runtime.cpp", builds="posix"),
    # msvcrt's clock() counts elapsed time, so a slow reader shows in it;
    # under Wine, so does a step of the system time.
    Wrong("c_runtime_clock", ["test_clock.SystemTimeStepTest", "test_clock.PerformanceCounterTest"],
          CLOCK_WINDOWS, source="tests/wrong/clock_c_runtime.cpp", builds="windows"),
    Wrong("clock_in_tenths_of_milliseconds",
          ["test_clock.SlowReaderTest", "test_clock.MonotonicClockTest"], CLOCK_POSIX,
          [replace("/ 1000000)", "/ 100000)")], builds="posix"),
    Wrong("clock_in_tenths_of_milliseconds",
          ["test_clock.SlowReaderTest", "test_clock.PerformanceCounterTest"], CLOCK_WINDOWS,
          [replace(MILLISECONDS, "counts / per_second * 10000 + counts % per_second * 10000 / per_second")],
          builds="windows"),
    Wrong("clock_follows_the_system_time",
          ["test_clock.SystemTimeStepTest", "test_clock.MonotonicClockTest"], CLOCK_POSIX,
          [replace("CLOCK_MONOTONIC", "CLOCK_REALTIME")], builds="posix"),
    Wrong("clock_rounds_up", ["test_clock.MonotonicClockTest"], CLOCK_POSIX,
          [replace("nanoseconds / 1000000", "(nanoseconds + 999999) / 1000000")], builds="posix"),
    Wrong("clock_rounds_up", ["test_clock.PerformanceCounterTest"], CLOCK_WINDOWS,
          [replace("counts % per_second * 1000 / per_second",
                   "(counts % per_second * 1000 + per_second - 1) / per_second")],
          builds="windows"),
    Wrong("clock_seconds_in_32_bits", ["test_clock.MonotonicClockTest"], CLOCK_POSIX,
          [replace("(int64_t{now.tv_sec} - origin.tv_sec) * 1000000000",
                   "static_cast<int32_t>(now.tv_sec - origin.tv_sec) * 1000000000")],
          builds="posix"),
    # Right where the counter runs at Wine's 10 MHz, and wrong on most machines.
    Wrong("clock_at_wines_rate", ["test_clock.PerformanceCounterTest"], CLOCK_WINDOWS,
          [replace(MILLISECONDS, "counts / 10000")], builds="windows"),
    # The wait on a standard input that reads nothing at once.
    Wrong("non_blocking_input_ends_the_wait", ["test_wait.NonBlockingInputTest"], INPUT,
          [replace("why == EAGAIN || why == EWOULDBLOCK", "false")], builds="posix"),
    Wrong("non_blocking_flag_cleared", ["test_wait.NonBlockingInputTest"], INPUT,
          [after("#include <errno.h>\n", "#include <fcntl.h>\n"),
           after(READ_CHARACTER,
                 "\tfcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) & ~O_NONBLOCK);\n")],
          builds="posix"),
    # Under an emulator a spinning program also seems to wait.
    Wrong("spins_instead_of_polling",
          ["test_wait.NonBlockingInputTest", "test_wait.NonCanonicalTerminalTest"], INPUT,
          [replace("if (!nothing_yet || !wait_for_input())", "if (!nothing_yet)")],
          builds=("posix", "native")),
    Wrong("wait_gives_up_after_two_seconds",
          ["test_wait.NonBlockingInputTest", "test_wait.NonCanonicalTerminalTest",
           "test_wait.TimeLimitTest"], INPUT,
          [replace(WAIT_LIMIT, "terminal_look_ms : 2000"), replace(LOOK_AGAIN, "return")],
          builds="posix"),
    # Too long for any case to wait out.
    Wrong("wait_gives_up_after_five_seconds", ["test_wait.TimeLimitTest"], INPUT,
          [replace(WAIT_LIMIT, "terminal_look_ms : 5000"), replace(LOOK_AGAIN, "return")],
          builds="posix"),
    Wrong("terminal_waited_for_without_a_limit", ["test_wait.NonCanonicalTerminalTest"], INPUT,
          [replace(WAIT_LIMIT, "-1 : -1")], builds="posix"),
    Wrong("terminal_looked_at_every_ten_seconds", ["test_wait.NonCanonicalTerminalTest"], INPUT,
          [replace("terminal_look_ms = 100;", "terminal_look_ms = 10000;")], builds="posix"),
    Wrong("failed_poll_tried_again", ["test_wait.FailedPollTest"], INPUT,
          [replace("return ready == 0 || (ready > 0 && (input.revents & POLLIN) != 0);",
                   "return true;")],
          builds="posix"),
    Wrong("read_of_nothing_taken_for_end_of_file", ["test_wait.NonCanonicalTerminalTest"], INPUT,
          [replace(": non_canonical;", ": false;")], builds="posix"),
    Wrong("read_of_nothing_judged_by_the_mode_after_it", ["test_wait.NonCanonicalTerminalTest"],
          INPUT,
          [replace(": non_canonical;",
                   ": tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) == 0;")],
          builds="posix"),
    # As the stream reads: on a terminal with a minimum count, it waits for that many keys.
    Wrong("non_canonical_terminal_read_a_buffer_at_a_time", ["test_wait.NonCanonicalTerminalTest"],
          INPUT,
          [replace("terminal && !non_canonical ? sizeof line : 1", "terminal ? sizeof line : 1")],
          builds="posix"),
    # A description of its own that blocks, for a terminal that poll would
    # keep waiting until its minimum count: /dev/tty names our own terminal.
    Wrong("terminal_input_opened_anew", ["test_wait.IndirectTerminalTest"], INPUT,
          [after("#include <errno.h>\n", "#include <fcntl.h>\n"),
           after("\t\t\tconst ssize_t got = read(STDIN_FILENO, line, size);\n",
                 "\t\t\tif (got < 0 && errno == EAGAIN) {\n"
                 "\t\t\t\tchar path[32];\n"
                 "\t\t\t\tsnprintf(path, sizeof path, \"/proc/self/fd/%d\", STDIN_FILENO);\n"
                 "\t\t\t\tconst int anew = open(path, O_RDONLY | O_NOCTTY);\n"
                 "\t\t\t\tif (anew >= 0 && read(anew, line, 1) == 1)\n"
                 "\t\t\t\t\treturn line[0];\n"
                 "\t\t\t\terrno = EAGAIN;\n"
                 "\t\t\t}\n")],
          builds="posix"),
    Wrong("every_input_read_a_byte_at_a_time", ["test_wait.EventCounterTest"], INPUT,
          [replace("\t\tif (shared || terminal) {", "\t\tif (true) {")], builds="posix"),
    # A line on a terminal: a key of it, a buffer's worth as the C library
    # reads it, or read on to its line feed, which after the end-of-file key
    # is the next line's.
    Wrong("line_read_a_byte_at_a_time", ["test_wait.TerminalTest"], INPUT,
          [replace("? sizeof line : 1;", "? 1 : 1;")], builds="posix"),
    Wrong("line_read_through_the_stream", ["test_wait.TerminalTest"], INPUT,
          [replace("\t\tif (shared || terminal) {", "\t\tif (shared || non_canonical) {")],
          builds="posix"),
    Wrong("line_read_to_a_line_feed", ["test_wait.TerminalTest"], INPUT,
          [replace("\t\t\tif (got > 0)\n\t\t\t\treturn line[0];",
                   "\t\t\tif (got > 0) {\n"
                   "\t\t\t\tfor (unsigned char c = line[got - 1]; c != '\\n';)\n"
                   "\t\t\t\t\tif (read(STDIN_FILENO, &c, 1) != 1)\n"
                   "\t\t\t\t\t\tbreak;\n"
                   "\t\t\t\treturn line[0];\n"
                   "\t\t\t}")],
          builds="posix"),
    Wrong("pipe_read_through_the_stream", ["test_wait.RestOfTheInputTest"], INPUT,
          [replace("const bool shared = shared_stream();", "const bool shared = false;")],
          builds="posix"),
    Wrong("pipe_read_through_the_runtime", ["test_wait.RestOfTheInputTest"], INPUT_WINDOWS,
          [delete("type == FILE_TYPE_PIPE || ")], builds="windows"),
    Wrong("file_read_through_the_runtime", ["test_wait.FileInputTest"], INPUT_WINDOWS,
          [delete(" || type == FILE_TYPE_DISK")], builds="windows"),
    # What the C library took in of a file it gives back as the process ends.
    Wrong("ends_without_the_c_librarys_cleanup", ["test_wait.FileInputTest"], MAIN,
          [after("#include <stdio.h>\n", "#include <unistd.h>\n"), replace("return 0;", "_exit(0);")],
          builds="posix"),
    Wrong("windows_input_in_text_mode", ["test_wait.ConsoleLineInputTest"], INPUT_WINDOWS,
          [delete("\t_setmode(_fileno(stdin), _O_BINARY);\n")], builds="windows"),
    Wrong("terminal_set_to_wait", ["test_wait.NonCanonicalTerminalTest"], INPUT,
          [after("\t\tconst bool non_canonical = terminal && (settings.c_lflag & ICANON) == 0;\n",
                 "\t\tif (non_canonical) {\n"
                 "\t\t\tsettings.c_cc[VMIN] = 1;\n"
                 "\t\t\ttcsetattr(STDIN_FILENO, TCSANOW, &settings);\n"
                 "\t\t}\n")],
          builds="posix"),
    Wrong("terminal_left_raw", ["test_wait.TerminalTest", "test_wait.NonCanonicalTerminalTest"],
          INPUT,
          [after(READ_CHARACTER,
                 "\ttermios raw;\n"
                 "\tif (tcgetattr(STDIN_FILENO, &raw) == 0) {\n"
                 "\t\traw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);\n"
                 "\t\ttcsetattr(STDIN_FILENO, TCSANOW, &raw);\n"
                 "\t}\n")],
          builds="posix"),
    # Natively an ignored signal interrupts nothing.
    Wrong("interrupted_read_ends_the_wait", ["test_wait.SignalTest"], INPUT,
          [delete("\t\tif (failed && why == EINTR)\n\t\t\tcontinue;\n")],
          builds=("posix", "emulated")),
    Wrong("interrupted_poll_ends_the_wait", ["test_wait.SignalTest"], INPUT,
          [replace("while ((ready = poll(&input, 1, limit)) < 0 && errno == EINTR)\n\t\t;",
                   "ready = poll(&input, 1, limit);")],
          builds=("posix", "emulated")),
    Wrong("spins_at_end_of_file", ["test_wait.EndOfFileTest", "test_output.WritesTest"], INPUT,
          [replace("if (!nothing_yet || !wait_for_input())\n\t\t\treturn EOF;", "continue;")],
          builds="posix"),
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


def made(wrong, out):
    """The source that wrong is built from, written to out where it is changed."""
    if wrong.source:
        return os.path.join(ROOT, wrong.source)
    with open(os.path.join(ROOT, wrong.unit)) as f:
        text = f.read()
    for edit in wrong.edits:
        if text.count(edit.old) != 1:
            sys.exit(f"wrong program {wrong.name}: {wrong.unit} holds {text.count(edit.old)} "
                     f"times, not once, the text {edit.old!r}; bring its row up to date")
        text = text.replace(edit.old, edit.new)
    source = os.path.join(out, wrong.name, os.path.basename(wrong.unit))
    write_if_changed(source, text)
    return source


def checked():
    """The rows, each with groups that exist and a unit and its edits, or a source."""
    known = {g.name for g in GROUPS}
    for wrong in WRONG:
        unknown = [name for name in wrong.caught_by if name not in known]
        if unknown:
            sys.exit(f"wrong program {wrong.name}: no test module holds {', '.join(unknown)}")
        if not wrong.caught_by:
            sys.exit(f"wrong program {wrong.name}: no group is to catch it")
        if bool(wrong.edits) == bool(wrong.source) or (wrong.edits and not wrong.unit):
            sys.exit(f"wrong program {wrong.name}: a unit and its edits, or a source")
    return WRONG


def builds_of(wrong):
    return (wrong.builds,) if isinstance(wrong.builds, str) else tuple(wrong.builds)


def write_rows(out):
    for wrong in checked():
        unit = ("UNIT", wrong.unit) if wrong.unit else ()
        print(cmake("powers_wrong_program", wrong.name, "BUILDS", *builds_of(wrong), *unit,
                    "SOURCE", posix(made(wrong, out)),
                    "CASES", "every-case" if wrong.every_case else "any-case",
                    "GROUPS", *wrong.caught_by))
    units = sorted({wrong.unit for wrong in WRONG if wrong.unit})
    print(cmake("set_property", "DIRECTORY", "APPEND", "PROPERTY", "CMAKE_CONFIGURE_DEPENDS",
                *(posix(os.path.join(ROOT, unit)) for unit in units)))


def list_rows():
    lines = [("name", "unit", "builds", "caught by")]
    lines += [(wrong.name, wrong.unit or "-", "+".join(builds_of(wrong)),
               " ".join(ctest_name(group) for group in wrong.caught_by)) for wrong in checked()]
    widths = [max(len(line[column]) for line in lines) for column in range(3)]
    print("\n".join("  ".join(cell.ljust(width) for cell, width in zip(line, widths)) + "  "
                    + line[3] for line in lines))


def main(args):
    if args == ["--list"]:
        list_rows()
    elif len(args) == 1 and not args[0].startswith("-"):
        write_rows(args[0])
    else:
        sys.exit("usage: wrong_programs.py OUT | --list")


if __name__ == "__main__":
    main(sys.argv[1:])
