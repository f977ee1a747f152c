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
# A library of headers only.
FACE = ("include/face", "include_face")


def make_tree(root, low_source, high_source, links, files=None, cmake=None):
    """Two libraries built into archives where a CMake build puts them, a
    library of headers only, further files (path -> text), CMakeLists.txt
    texts (folder -> text), and the graph CMake would draw for the given
    links."""
    sources = {LOW: low_source, HIGH: high_source}
    for folder, _ in list(sources) + [FACE]:
        os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, folder, "CMakeLists.txt"), "w") as f:
            f.write((cmake or {}).get(folder, ""))
    for path, text in (files or {}).items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w") as f:
            f.write(text.replace("{root}", root))
        if "/unity/" in path:
            # A unity build's unit, compiled among the library's objects.
            folder, unit = path[len("build/"):].split("/unity/")
            objects = os.path.join(root, "build", folder, "CMakeFiles",
                                   f"{folder.replace('/', '_')}.dir", "unity")
            os.makedirs(objects, exist_ok=True)
            open(os.path.join(objects, unit + ".o"), "w").close()
        elif path.startswith(f"build/{LOW[0]}/"):
            # Generated into the build folder and compiled by the library.
            objects = os.path.join(root, "build", LOW[0], "CMakeFiles", f"{LOW[1]}.dir")
            os.makedirs(objects, exist_ok=True)
            open(os.path.join(objects, os.path.basename(path) + ".o"), "w").close()
    with open(os.path.join(root, HIGH[0], "high.h"), "w") as f:
        f.write("int high_value();\n")
    for (folder, name), source in sources.items():
        with open(os.path.join(root, folder, "x.cpp"), "w") as f:
            f.write(source)
        objects = os.path.join(root, "build", folder, "CMakeFiles", f"{name}.dir")
        os.makedirs(objects, exist_ok=True)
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
        f.write(f'    "node2" [ label = "{FACE[1]}", shape = pentagon ];\n')
        ids = {LOW[1]: "node0", HIGH[1]: "node1", FACE[1]: "node2"}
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
INCLUDE_UP = '#include "client_core/high/high.h"\n'
LINK_ONLY_UP = ('set_property(TARGET client_base_low APPEND PROPERTY INTERFACE_LINK_LIBRARIES\n'
                '             "$<LINK_ONLY:client_core_high>")  # for the linker\n')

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
    ("declared link with nothing behind it", LOW_PLAIN, HIGH_PLAIN, DOWN,
     ["unused link client_core_high -> client_base_low"]),
    ("link-only link with no symbol needed", LOW_PLAIN, HIGH_PLAIN, [],
     ["link-only link client_base_low -> client_core_high"], {}, {LOW[0]: LINK_ONLY_UP}),
    ("upward include in a header nothing compiles, below the folder", LOW_PLAIN, HIGH_PLAIN, [],
     ["undeclared edge client_base_low -> client_core_high: client_base/low/sub/x.h:1"],
     {"client_base/low/sub/x.h": INCLUDE_UP}),
    ("upward include in a source nothing compiles", LOW_PLAIN, HIGH_PLAIN, [],
     ["undeclared edge client_base_low -> client_core_high: client_base/low/old.cpp:1"],
     {"client_base/low/old.cpp": INCLUDE_UP}),
    ("upward include in a public header of a library of headers only", LOW_PLAIN, HIGH_PLAIN,
     [], ["upward edge include_face -> client_core_high (client_core is not below include): "
      "include/face/sub/api.h:1"],
     {"include/face/sub/api.h": INCLUDE_UP}),
    ("upward include in a source generated into the build folder", LOW_PLAIN, HIGH_PLAIN, [],
     ["undeclared edge client_base_low -> client_core_high: build/client_base/low/gen.cpp:1"],
     {"build/client_base/low/gen.cpp": INCLUDE_UP}),
    ("upward include in a source a unity unit compiles", LOW_PLAIN, HIGH_PLAIN, [],
     ["undeclared edge client_base_low -> client_core_high: client_base/shared/extra.cpp:1"],
     {"client_base/shared/extra.cpp": INCLUDE_UP,
      f"build/{LOW[0]}/unity/{LOW[1]}_0.cpp": '#include "client_base/shared/extra.cpp"\n'}),
    ("tests may include what they like", LOW_PLAIN, HIGH_PLAIN, [], [],
     {"include/face/sub/api_test.cpp": INCLUDE_UP}),
]


class CheckLayersTest(unittest.TestCase):
    def test_planted_edges(self):
        for name, low, high, links, expected, *more in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                dot = make_tree(root, low, high, links, *more)
                problems = check_layers.check(root, dot)
                for text in expected:
                    self.assertTrue(any(text in p for p in problems),
                                    f"{text!r} not in {problems}")
                if not expected:
                    self.assertEqual(problems, [])

    def test_counts(self):
        with tempfile.TemporaryDirectory() as root:
            dot = make_tree(root, LOW_CALLS_UP, HIGH_CALLS_DOWN, DOWN)
            # The two libraries of code and the one of headers only.
            self.assertEqual(check_layers.counts(root, dot), (3, 2, [2]))


if __name__ == "__main__":
    unittest.main()
