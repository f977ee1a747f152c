#!/usr/bin/env python3
"""Checks the direction of dependencies in the tree.

1. No file includes a header of a higher layer:
   client_base < stack < client_core < client_app.
2. Given the build folder's library graph (CMake --graphviz), no cycle among
   the declared links of our static libraries; with --real also the graph
   of the product's libraries: an edge A -> B for every header of B that a
   file of A includes and for every symbol A needs that B defines (nm on the
   static libraries of the build). Each such edge must be declared by a link
   of A (directly or through the libraries A links), must not run upward in
   client_base < include, stack, platform, video_codec < client_core <
   client_app (the four in the middle stand apart, except that platform and
   video_codec may use stack), and must close no cycle. A library's files are
   every source and header in its folder and the folders below it that no
   other CMakeLists.txt claims, compiled or not, except what only tests or
   programs compile. Every declared link between two product libraries
   must have such an edge behind it, and a `$<LINK_ONLY:...>` link a symbol.

    tools/check_layers.py [GRAPH.dot [--real | --stats]]
Exits 1 and names each offence; --stats prints the counts of the real graph
(libraries, edges, sizes of the cycles) instead.
"""
import concurrent.futures
import os
import re
import subprocess
import sys

LAYERS = ["client_base", "stack", "client_core", "client_app"]
# Rank of each root of product code; roots of one rank stand apart unless
# ALLOWED_ACROSS names the pair.
RANK = {"client_base": 0, "include": 1, "stack": 1, "platform": 1, "video_codec": 1,
        "client_core": 2, "client_app": 3}
ALLOWED_ACROSS = {("platform", "stack"), ("video_codec", "stack")}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Libraries that only tests link.
TEST_ONLY = re.compile(r"test|standin|testing|fuzz|bench")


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
                for number, target in includes_of(os.path.join(root, path)):
                    layer = layer_of(target)
                    if layer is not None and layer > own:
                        offences.append(f"{path}:{number}: includes {target} "
                                        f"({LAYERS[layer]} is above {LAYERS[own]})")
    return offences


def includes_of(path):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                found.append((number, m.group(1)))
    return found


def read_dot(dot_path):
    """Every target CMake drew: name -> shape, and the declared links."""
    shapes, links = {}, {}
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)",?\s*shape\s*=\s*(\w+)')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    names = {}
    with open(dot_path, encoding="utf-8") as f:
        for line in f:
            m = node.match(line)
            if m:
                names[m.group(1)] = m.group(2)
                shapes[m.group(2)] = m.group(3)
                continue
            m = edge.match(line)
            if m:
                links.setdefault(names[m.group(1)], set()).add(names[m.group(2)])
    return shapes, links


def library_graph(dot_path):
    """Our static libraries and their links, from CMake's graphviz output."""
    shapes, links = read_dot(dot_path)
    # CMake draws static libraries as octagons; executables and external
    # libraries play no part in a cycle between our libraries.
    ours = {n for n, shape in shapes.items() if shape == "octagon"}
    return {n: {m for m in links.get(n, ()) if m in ours} for n in ours}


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
                stack.append((child, iter(sorted(graph.get(child, ())))))
    return None


def strong_components(graph):
    """The groups of more than one library that reach each other (Tarjan)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]

    def visit(start):
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            name, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[name] = min(low[name], index[child])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[name])
            if low[name] == index[name]:
                group = set()
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.add(member)
                    if member == name:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))

    for name in sorted(graph):
        if name not in index:
            visit(name)
    return groups


def closure(links, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in links.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


class Tree:
    """Where each library's folder, files and archive are."""

    def __init__(self, root, build, shapes):
        self.root, self.build, self.shapes = root, build, shapes
        self.folder_of, self.library_of_folder = {}, {}
        # A built library's folder is where CMake keeps its objects.
        for folder, dirs, _ in os.walk(build):
            if os.path.basename(folder) == "CMakeFiles":
                rel = os.path.relpath(os.path.dirname(folder), build)
                for d in dirs:
                    if d.endswith(".dir") and d[:-4] in shapes:
                        self.folder_of.setdefault(d[:-4], rel)
                dirs[:] = []
        # Otherwise (a library of headers only) the folder named after it.
        for folder, dirs, files in os.walk(root):
            rel = os.path.relpath(folder, root)
            if rel == ".":
                dirs[:] = [d for d in dirs if d in RANK]
                continue
            if "CMakeLists.txt" in files:
                name = rel.replace(os.sep, "_")
                self.library_of_folder[rel] = name
                if name in shapes:
                    self.folder_of.setdefault(name, rel)
        self.product = sorted(n for n, s in shapes.items()
                              if s in ("octagon", "pentagon") and n in self.folder_of
                              and self.folder_of[n].split(os.sep)[0] in RANK
                              and not TEST_ONLY.search(n))
        self.sources = {name: self._sources(name) for name in self.product}
        # What only tests and programs compile is theirs, wherever it lies.
        self.compiled_elsewhere = set()
        for name in self.folder_of:
            if name not in self.sources:
                self.compiled_elsewhere |= self._sources(name)
        # A header belongs to the library that compiles the source of its
        # name, else to the library named after its folder.
        self.compiled_by = {}
        for name, files in self.sources.items():
            for f in files:
                self.compiled_by[os.path.splitext(f)[0]] = name

    def owner(self, header):
        """The product library the header belongs to, or None."""
        name = self.compiled_by.get(os.path.splitext(header)[0])
        if name:
            return name
        folder = os.path.dirname(header)
        while folder:
            name = self.library_of_folder.get(folder)
            if name is not None:
                return name if name in self.product else None
            folder = os.path.dirname(folder)
        return None

    def archive(self, name):
        # A library of headers only has no archive; one found in its folder
        # is left from an earlier build in which it compiled sources.
        if self.shapes[name] != "octagon":
            return None
        path = os.path.join(self.build, self.folder_of[name], f"lib{name}.a")
        return path if os.path.exists(path) else None

    def _sources(self, name):
        found = set()
        folder = self.folder_of[name]
        objects = os.path.join(self.build, folder, "CMakeFiles", f"{name}.dir")
        for base, _, names in os.walk(objects):
            for n in names:
                if n.endswith(".o"):
                    combined = os.path.join(base, n[:-2])
                    unit = os.path.join(self.build, folder, "unity", n[:-2])
                    if os.path.basename(base) == "unity" and os.path.exists(unit):
                        # A unity build's unit: the sources it includes.
                        found.update(self._unity_members(unit))
                        continue
                    src = os.path.join(folder, os.path.relpath(combined, objects))
                    if os.path.exists(os.path.join(self.root, src)):
                        found.add(src)
                    elif os.path.exists(os.path.join(self.build, src)):
                        # Generated into the build folder.
                        found.add(os.path.relpath(os.path.join(self.build, src), self.root))
        return found

    def _unity_members(self, unit):
        # The unit names its sources from the source root.
        with open(unit, encoding="utf-8") as f:
            return {os.path.normpath(m.group(1)) for m in map(INCLUDE.match, f) if m}

    def files(self, name):
        """The library's sources and headers: what it compiles, and whatever
        else lies in its folder or below it, down to the next library's
        folder, unless only a test or a program compiles it."""
        found = set(self.sources[name])
        top = os.path.join(self.root, self.folder_of[name])
        for folder, dirs, names in os.walk(top):
            rel = os.path.relpath(folder, self.root)
            dirs[:] = [d for d in dirs if os.path.join(rel, d) not in self.library_of_folder]
            for n in names:
                path = os.path.join(rel, n)
                if (n.endswith(SOURCE_ENDINGS) and "test" not in n
                        and path not in self.compiled_elsewhere and self.owner(path) == name):
                    found.add(path)
        return sorted(found)


def symbol_tables(archive):
    """(strongly defined, undefined) global symbols of a static library."""
    out = subprocess.run(["nm", "-g", "-f", "posix", archive], capture_output=True,
                         text=True, check=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in "TDBRGSC":
            defined.add(name)
    return defined, undefined - defined


def real_edges(tree):
    """(from, to) -> the first reason found: an include or a symbol; and the
    pairs (from, to) in which `from` needs a symbol of `to`."""
    edges, needs = {}, set()
    for name in tree.product:
        for path in tree.files(name):
            for number, target in includes_of(os.path.join(tree.root, path)):
                other = tree.owner(target)
                if other and other != name:
                    edges.setdefault((name, other), f"{path}:{number} includes {target}")
    archives = {name: tree.archive(name) for name in tree.product}
    archives = {name: path for name, path in archives.items() if path}
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        tables = dict(zip(archives, pool.map(symbol_tables, archives.values())))
    definer, twice = {}, set()
    for name, (defined, _) in tables.items():
        for symbol in defined:
            if symbol in definer:
                twice.add(symbol)
            definer[symbol] = name
    for name, (_, undefined) in tables.items():
        for symbol in sorted(undefined):
            other = definer.get(symbol)
            if other and other != name and symbol not in twice:
                needs.add((name, other))
                edges.setdefault((name, other), Needs(symbol))
    return edges, needs


class Needs:
    """A symbol reference, demangled only when it is printed."""

    def __init__(self, symbol):
        self.symbol = symbol

    def __str__(self):
        return "needs " + demangle(self.symbol)


def demangle(symbol):
    try:
        return subprocess.run(["c++filt", symbol], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return symbol


CMAKE_COMMAND = re.compile(r"(\w+)\s*\(([^()]*)\)")
LINK_ONLY = re.compile(r"\$<LINK_ONLY:([\w:.+-]+)>")


def link_only_links(tree):
    """(from, to) for every `$<LINK_ONLY:to>` that a CMakeLists.txt of a
    product folder hands to the target `from`. CMake's graph leaves them out."""
    found = set()
    for folder in tree.library_of_folder:
        with open(os.path.join(tree.root, folder, "CMakeLists.txt"), encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for command, args in CMAKE_COMMAND.findall(text):
            words = args.replace('"', " ").split()
            command = command.lower()
            if command == "set_property" and words[:1] == ["TARGET"] and len(words) > 1:
                target = words[1]
            elif command == "target_link_libraries" and words:
                target = words[0]
            else:
                continue
            for other in LINK_ONLY.findall(args):
                found.add((target, other))
    return found


def root_of(name, tree):
    return tree.folder_of[name].split(os.sep)[0]


def graph_offences(tree, links, edges, needs, link_only):
    problems = []
    product = set(tree.product)
    for a in tree.product:
        for b in sorted(links.get(a, ())):
            if b in product and (a, b) not in edges:
                problems.append(f"unused link {a} -> {b}: no file of {a} includes a header "
                                f"of {b} and it needs no symbol of {b}")
    for a, b in sorted(link_only):
        if a in product and (a, b) not in needs:
            problems.append(f"link-only link {a} -> {b}: {a} needs no symbol of {b}")
    for (a, b), why in sorted(edges.items()):
        ra, rb = root_of(a, tree), root_of(b, tree)
        if RANK[rb] > RANK[ra] or (RANK[rb] == RANK[ra] and ra != rb
                                   and (ra, rb) not in ALLOWED_ACROSS):
            problems.append(f"upward edge {a} -> {b} ({rb} is not below {ra}): {why}")
        if b not in closure(links, a):
            problems.append(f"undeclared edge {a} -> {b}: {why}")
    real = {}
    for a, b in edges:
        real.setdefault(a, set()).add(b)
    for group in strong_components(real):
        problems.append(f"cycle of {len(group)} libraries: " + " ".join(group))
    return problems


def analyse(root, dot_path):
    shapes, links = read_dot(dot_path)
    tree = Tree(root, os.path.dirname(os.path.dirname(os.path.abspath(dot_path))), shapes)
    return tree, links, *real_edges(tree)


def check(root, dot_path, real=True):
    """Every offence; without `real` only the layers and the CMake cycle."""
    problems = include_offences(root)
    cycle = find_cycle(library_graph(dot_path))
    if cycle:
        problems.append("library cycle: " + " -> ".join(cycle))
    if real:
        tree, links, edges, needs = analyse(root, dot_path)
        problems += graph_offences(tree, links, edges, needs, link_only_links(tree))
    return problems


def counts(root, dot_path):
    """(libraries, real edges, sizes of the cycles) of the product."""
    tree, _, edges, _ = analyse(root, dot_path)
    real = {}
    for a, b in edges:
        real.setdefault(a, set()).add(b)
    return len(tree.product), len(edges), [len(g) for g in strong_components(real)]


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    flags = {a for a in sys.argv[1:] if a.startswith("--")}
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if args and "--stats" in flags:
        libraries, edges, cycles = counts(root, args[0])
        print(f"check-layers: {libraries} libraries, {edges} edges, {len(cycles)} cycles {cycles}")
        return 0
    if args:
        problems = check(root, args[0], "--real" in flags)
    else:
        problems = include_offences(root)
    for p in problems:
        print("check-layers: " + p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
