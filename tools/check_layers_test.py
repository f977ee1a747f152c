#!/usr/bin/env python3
"""Plants edges in a small tree of two libraries and checks that the layer
check sees each offence, and passes a tree without one."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

LOW = ("client_base/low", "client_base_low")
HIGH = ("client_core/high", "client_core_high")


def make_tree(root, low_source, high_source, links):
    """Two libraries built into archives where a CMake build puts them, and
    the graph CMake would draw for the given links."""
    sources = {LOW: low_source, HIGH: high_source}
    for folder, _ in sources:
        os.makedirs(os.path.join(root, folder))
        open(os.path.join(root, folder, "CMakeLists.txt"), "w").close()
    with open(os.path.join(root, HIGH[0], "high.h"), "w") as f:
        f.write("int high_value();\n")
    for (folder, name), source in sources.items():
        with open(os.path.join(root, folder, "x.cpp"), "w") as f:
            f.write(source)
        objects = os.path.join(root, "build", folder, "CMakeFiles", f"{name}.dir")
        os.makedirs(objects)
        subprocess.run(["g++", "-c", "-I", root, "-o", os.path.join(objects, "x.cpp.o"),
                        os.path.join(root, folder, "x.cpp")], check=True)
        subprocess.run(["ar", "rcs", os.path.join(root, "build", folder, f"lib{name}.a"),
                        os.path.join(objects, "x.cpp.o")], check=True)
    os.makedirs(os.path.join(root, "build", "graph"))
    dot = os.path.join(root, "build", "graph", "libraries.dot")
    with open(dot, "w") as f:
        f.write("digraph \"x\" {\n")
        f.write(f'    "node0" [ label = "{LOW[1]}", shape = octagon ];\n')
        f.write(f'    "node1" [ label = "{HIGH[1]}", shape = octagon ];\n')
        ids = {LOW[1]: "node0", HIGH[1]: "node1"}
        for a, b in links:
            f.write(f'    "{ids[a]}" -> "{ids[b]}"  // {a} -> {b}\n')
        f.write("}\n")
    return dot


LOW_PLAIN = "int low_value() { return 1; }\n"
LOW_CALLS_UP = "int high_value();\nint low_value() { return high_value(); }\n"
LOW_INCLUDES_UP = '#include "client_core/high/high.h"\nint low_value() { return 1; }\n'
HIGH_CALLS_DOWN = "int low_value();\nint high_value() { return low_value(); }\n"
HIGH_PLAIN = "int high_value() { return 2; }\n"
DOWN = [(HIGH[1], LOW[1])]
UP = [(LOW[1], HIGH[1])]

CASES = [
    # name, low source, high source, declared links, offences expected
    ("declared downward call", LOW_PLAIN, HIGH_CALLS_DOWN, DOWN, []),
    ("undeclared downward call", LOW_PLAIN, HIGH_CALLS_DOWN, [],
     ["undeclared edge client_core_high -> client_base_low: needs low_value()"]),
    ("declared upward call", LOW_CALLS_UP, HIGH_PLAIN, UP,
     ["upward edge client_base_low -> client_core_high"]),
    ("upward include", LOW_INCLUDES_UP, HIGH_PLAIN, [],
     ["includes client_core/high/high.h (client_core is above client_base)",
      "upward edge client_base_low -> client_core_high", "undeclared edge client_base_low"]),
    ("calls both ways", LOW_CALLS_UP, HIGH_CALLS_DOWN, DOWN,
     ["upward edge client_base_low -> client_core_high",
      "cycle of 2 libraries: client_base_low client_core_high"]),
    ("declared cycle", LOW_PLAIN, HIGH_PLAIN, DOWN + UP, ["library cycle: "]),
]


class CheckLayersTest(unittest.TestCase):
    def test_planted_edges(self):
        for name, low, high, links, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                dot = make_tree(root, low, high, links)
                problems = check_layers.check(root, dot)
                for text in expected:
                    self.assertTrue(any(text in p for p in problems),
                                    f"{text!r} not in {problems}")
                if not expected:
                    self.assertEqual(problems, [])

    def test_counts(self):
        with tempfile.TemporaryDirectory() as root:
            dot = make_tree(root, LOW_CALLS_UP, HIGH_CALLS_DOWN, DOWN)
            self.assertEqual(check_layers.counts(root, dot), (2, 2, [2]))


if __name__ == "__main__":
    unittest.main()
