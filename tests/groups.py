"""What each group of cases is, declared once beside its class, and read from
there by the build and by the table of wrong programs.

A group is a TestCase class of a tests/test_*.py with test methods of its own
or inherited; CTest runs each as one test, module.Class. What is not the
default is said in a decorator above the class:

    @group(builds="posix", wait=True)
    class FullDeviceTest(FailingOutput, unittest.TestCase):

builds   the builds it runs in, each a word that tests/CMakeLists.txt gives a
         condition (builds.WORD): everywhere, posix, windows, shipped, debian,
         native, emulated, musl, static, dynamic; with several words, all must
         hold.
host     "posix" when its cases need a POSIX machine to run on (select, /proc,
         terminals, signals, preexec_fn, sha256sum), "any" when they run on
         Windows itself too: the Windows workflow runs those (label any_host).
program  whether its cases look at the program, by running it or reading it;
         False for those that look at what else the build made. Every case of
         such a group must fail for the stand-in, which does nothing.
status   whether its cases check the exit status: the program that exits 1
         must get past none of those. By default, whether it looks at the
         program; say status=False only for a group none of whose cases look
         at an exit status.
wait     whether its cases see the program through its wait for a character:
         the program that does not wait must get past none of those.

Read from the source, without importing it, so that the build can ask:

    groups.py      prints a powers_group(GROUP NAME NAME BUILDS WORD... HOST
                   HOST) call for each group, NAME what CTest calls it, for
                   tests/CMakeLists.txt to evaluate.
"""

import ast
import dataclasses
import glob
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = ("posix", "any")


@dataclasses.dataclass(frozen=True)
class Group:
    name: str
    builds: tuple = ("everywhere",)
    host: str = "posix"
    program: bool = True
    status: bool = None
    wait: bool = False

    def __post_init__(self):
        if isinstance(self.builds, str):
            object.__setattr__(self, "builds", (self.builds,))
        if self.status is None:
            object.__setattr__(self, "status", self.program)
        if self.host not in HOSTS:
            raise ValueError(f"{self.name}: host is one of {', '.join(HOSTS)}, not {self.host!r}")
        if self.status and not self.program:
            raise ValueError(f"{self.name}: a group that does not look at the program "
                             "checks no exit status")


def group(**facts):
    """The class decorator that declares a group; the class is left as it is."""
    def declare(cls):
        Group(cls.__name__, **facts)
        return cls
    return declare


def module_groups(path):
    """The groups of one test module, with what their decorators say."""
    module = os.path.splitext(os.path.basename(path))[0]
    with open(path) as f:
        classes = {node.name: node for node in ast.parse(f.read(), path).body
                   if isinstance(node, ast.ClassDef)}

    def bases(node):
        return [ast.unparse(base) for base in node.bases]

    def is_test_case(name):
        node = classes.get(name)
        return node is not None and any(base in ("unittest.TestCase", "TestCase") or
                                        is_test_case(base) for base in bases(node))

    def has_tests(name):
        node = classes.get(name)
        return node is not None and (
            any(isinstance(item, ast.FunctionDef) and item.name.startswith("test")
                for item in node.body) or any(has_tests(base) for base in bases(node)))

    def facts(node):
        for decorator in node.decorator_list:
            if isinstance(decorator, ast.Call) and ast.unparse(decorator.func) == "group":
                try:
                    return {k.arg: ast.literal_eval(k.value) for k in decorator.keywords}
                except ValueError:
                    raise SystemExit(f"{path}:{decorator.lineno}: @group takes literals alone")
        return {}

    found = []
    for name, node in classes.items():
        if is_test_case(name) and has_tests(name):
            try:
                found.append(Group(f"{module}.{name}", **facts(node)))
            except (TypeError, ValueError) as error:
                raise SystemExit(f"{path}:{node.lineno}: {error}")
    return found


def declared():
    """Every group of every test module, in the order of the modules and classes."""
    return [g for path in sorted(glob.glob(os.path.join(HERE, "test_*.py")))
            for g in module_groups(path)]


def ctest_name(group):
    """What CTest calls a group, module.Class: without the module's test_."""
    return group.removeprefix("test_")


def cmake(command, *args):
    """A CMake command call; an argument that is more than a word, quoted as it is."""
    return f"{command}(" + " ".join(arg if re.fullmatch(r"[\w.+/:-]+", arg) else f"[==[{arg}]==]"
                                    for arg in args) + ")"


if __name__ == "__main__":
    for g in declared():
        print(cmake("powers_group", g.name, "NAME", ctest_name(g.name), "BUILDS", *g.builds,
                    "HOST", g.host))
