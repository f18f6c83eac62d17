#!/usr/bin/env python3
"""Checks that every CMake target of the client links exactly the client
libraries whose headers its sources include, and no more.

    link-check.py BUILD_DIR [--verbose]

BUILD_DIR is configured again with CMake's file API and --graphviz, which
give each target's sources and the libraries it names itself. A source's
includes count where they resolve to a file of the tree: a header of a
client folder means that folder's library; a header of no library (a test's
own helpers) is followed into its includes. A target whose sources include a
folder's headers must link that folder's library, and a client library it
links must be one whose headers it includes. Exits 1 on a mismatch."""

import json
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Client folder -> its library target.
FOLDERS = {
    "app": "zavix_app",
    "app/widgets": "zavix_widgets",
    "app/shell": "zavix_shell",
    "account": "zavix_account",
    "library": "zavix_library",
    "prefs": "zavix_prefs",
    "upload": "zavix_upload",
    "upload/oss": "zavix_upload_oss",
    "upload/wcs": "zavix_upload_wcs",
    "upload/nettest": "zavix_nettest",
    "net": "zavix_net",
    "oss": "zavix_oss",
    "platform": "zavix_platform",
}
LIBRARIES = set(FOLDERS.values())
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
# A Designer form names the headers of its custom widgets.
FORM_HEADER = re.compile(r"<header>([^<]+)</header>")


def configure(build):
    query = os.path.join(build, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "w").close()
    dot_dir = tempfile.mkdtemp(prefix="link-check-")
    dot = os.path.join(dot_dir, "deps.dot")
    subprocess.run(["cmake", "--graphviz=" + dot, build], check=True, stdout=subprocess.DEVNULL)
    return dot


def target_sources(build):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        model_file = next(o["jsonFile"] for o in json.load(f)["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model_file)) as f:
        model = json.load(f)
    sources = {}
    for t in model["configurations"][0]["targets"]:
        with open(os.path.join(reply, t["jsonFile"])) as f:
            data = json.load(f)
        paths = []
        for s in data.get("sources", []):
            p = s["path"]
            p = p if os.path.isabs(p) else os.path.join(TOP, p)
            p = os.path.normpath(p)
            if p.startswith(TOP + os.sep) and not p.startswith(os.path.normpath(build) + os.sep):
                paths.append(p)
        sources[data["name"]] = paths
    return sources


def named_links(dot):
    names, links = {}, {}
    with open(dot) as f:
        for line in f:
            m = re.match(r'\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', line)
            if m:
                names[m.group(1)] = m.group(2)
                continue
            m = re.match(r'\s*"(node\d+)"\s*->\s*"(node\d+)"', line)
            if m:
                links.setdefault(m.group(1), set()).add(m.group(2))
    return {names[a]: {names[b] for b in bs if b in names} for a, bs in links.items() if a in names}


def folder_of(path):
    rel = os.path.relpath(os.path.dirname(path), TOP).replace(os.sep, "/")
    return rel if rel in FOLDERS else None


def resolve(include, including):
    for base in (os.path.dirname(including), TOP, os.path.join(TOP, "tests", "common")):
        p = os.path.normpath(os.path.join(base, include))
        if os.path.isfile(p):
            return p
    return None


def needed_libraries(paths, own_folders):
    needed, seen = set(), set()
    todo = list(paths)
    while todo:
        path = todo.pop()
        if path in seen:
            continue
        seen.add(path)
        try:
            text = open(path, encoding="utf-8", errors="replace").read()
        except OSError:
            continue
        own = folder_of(path) if own_folders else None
        found = FORM_HEADER.findall(text) if path.endswith(".ui") else INCLUDE.findall(text)
        for inc in found:
            target = resolve(inc, path)
            if not target:
                continue
            folder = folder_of(target)
            if folder:
                if folder != own:
                    needed.add(FOLDERS[folder])
            elif target.endswith(".h") and target.startswith(os.path.join(TOP, "tests")):
                todo.append(target)
    return needed


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    verbose = "--verbose" in sys.argv
    dot = configure(build)
    sources = target_sources(build)
    links = named_links(dot)
    problems = 0
    for target in sorted(sources):
        paths = sources[target]
        own = {FOLDERS[f] for f in map(folder_of, paths) if f} if target in LIBRARIES else set()
        # A library's own headers are its own; any other target that
        # includes a folder's header links that folder's library.
        needed = needed_libraries(paths, target in LIBRARIES) - own - {target}
        named = {l for l in links.get(target, set()) if l in LIBRARIES}
        missing, extra = needed - named, named - needed
        if missing or extra:
            problems += 1
            print(f"{target}: " + "; ".join(
                part for part in (
                    "includes but does not link " + " ".join(sorted(missing)) if missing else "",
                    "links but does not include " + " ".join(sorted(extra)) if extra else "")
                if part))
        elif verbose and (needed or named):
            print(f"{target}: {' '.join(sorted(named))}")
    print(f"link check: {problems} target(s) off" if problems else "link check: every target links what it includes")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
