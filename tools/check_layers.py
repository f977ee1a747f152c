#!/usr/bin/env python3
"""Checks the direction of dependencies in the tree.

1. No file includes a header of a higher layer:
   client_base < stack < client_core < client_app
   (video_codec, platform, include and tests stand apart).
2. The graph of our static libraries, as CMake writes it with --graphviz,
   has no cycle.

    tools/check_layers.py [GRAPH.dot]
Exits 1 and names each offence.
"""
import os
import re
import sys

LAYERS = ["client_base", "stack", "client_core", "client_app"]
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    top = path.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def include_offences(root):
    offences = []
    for top in LAYERS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                own = layer_of(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = layer_of(m.group(1))
                        if target is not None and target > own:
                            offences.append(f"{path}:{number}: includes {m.group(1)} "
                                            f"({LAYERS[target]} is above {LAYERS[own]})")
    return offences


def library_graph(dot_path):
    """Our static libraries and their links, from CMake's graphviz output."""
    names, edges = {}, []
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)",?\s*shape\s*=\s*(\w+)')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(dot_path, encoding="utf-8") as f:
        for line in f:
            m = node.match(line)
            if m:
                names[m.group(1)] = (m.group(2), m.group(3))
                continue
            m = edge.match(line)
            if m:
                edges.append((m.group(1), m.group(2)))
    # CMake draws static libraries as octagons; executables and external
    # libraries play no part in a cycle between our libraries.
    ours = {n: label for n, (label, shape) in names.items() if shape == "octagon"}
    graph = {label: set() for label in ours.values()}
    for a, b in edges:
        if a in ours and b in ours:
            graph[ours[a]].add(ours[b])
    return graph


def find_cycle(graph):
    """One cycle as a list of names, or None (iterative depth-first search)."""
    state = {}
    for start in sorted(graph):
        if state.get(start):
            continue
        stack = [(start, iter(sorted(graph[start])))]
        path = [start]
        state[start] = 1
        while stack:
            name, children = stack[-1]
            child = next(children, None)
            if child is None:
                state[name] = 2
                stack.pop()
                path.pop()
            elif state.get(child) == 1:
                return path[path.index(child):] + [child]
            elif not state.get(child):
                state[child] = 1
                path.append(child)
                stack.append((child, iter(sorted(graph[child]))))
    return None


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = include_offences(root)
    if len(sys.argv) > 1:
        cycle = find_cycle(library_graph(sys.argv[1]))
        if cycle:
            problems.append("library cycle: " + " -> ".join(cycle))
    for p in problems:
        print("check-layers: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
