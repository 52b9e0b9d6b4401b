"""Lists the groups of cases in the test modules, one module.Class a line: each
TestCase class of a tests/test_*.py with test methods of its own or inherited.
Read from the source, without importing it, so that the build can ask."""

import ast
import glob
import os


def groups(path):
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

    return [f"{module}.{name}" for name in classes if is_test_case(name) and has_tests(name)]


here = os.path.dirname(os.path.abspath(__file__))
for path in sorted(glob.glob(os.path.join(here, "test_*.py"))):
    for group in groups(path):
        print(group)
