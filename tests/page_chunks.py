"""Which script files each window of the built page loads, read from the
build's output (the page's folder, e.g. build/web-dist).

Every window loads the entry script named by index.html and what it imports
statically, then the chunk of its own view (imported on demand by view) with
that chunk's static imports. Run as a test:

    python3 tests/page_chunks.py BUILD/web-dist

checks that three.js (and with it the orb) is loaded by the voice window only.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# The component each view imports on demand (web/src/main.tsx).
VIEW_CHUNKS = {"main": "MainApp", "nudge": "NudgeWindow", "voice": "VoiceWidget"}

STATIC_IMPORT = re.compile(r"""(?:\bfrom|\bimport)\s*["']\./([\w.-]+\.js)["']""")
DYNAMIC_IMPORT = re.compile(r"""\bimport\(\s*[`"']\./([\w.-]+\.js)[`"']\s*\)""")
# three.js registers itself under this global name; no other code has it.
THREE_MARK = "__THREE__"


def _text(dist: Path, name: str) -> str:
    return (dist / "assets" / name).read_text(encoding="utf-8", errors="replace")


def entry(dist: Path) -> str:
    html = (dist / "index.html").read_text(encoding="utf-8")
    m = re.search(r"""<script[^>]*type="module"[^>]*src="/assets/([\w.-]+\.js)\"""", html)
    if not m:
        raise AssertionError("index.html names no module script under /assets/")
    return m.group(1)


def static_closure(dist: Path, start: str) -> set[str]:
    seen, todo = set(), [start]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        todo.extend(STATIC_IMPORT.findall(_text(dist, name)))
    return seen


def view_scripts(dist: Path, view: str) -> list[str]:
    """The files (under assets/) the window showing VIEW loads."""
    first = entry(dist)
    files = static_closure(dist, first)
    own = [n for n in DYNAMIC_IMPORT.findall(_text(dist, first)) if n.startswith(VIEW_CHUNKS[view] + "-")]
    if len(own) != 1:
        raise AssertionError(f"the entry does not import the {view} view's chunk on demand (found {own})")
    return sorted(files | static_closure(dist, own[0]))


def all_view_scripts(dist: Path) -> dict[str, list[str]]:
    """view_scripts of every view."""
    return {view: view_scripts(dist, view) for view in VIEW_CHUNKS}


def script_bytes(dist: Path, files: list[str]) -> int:
    return sum((dist / "assets" / n).stat().st_size for n in files)


def has_three(dist: Path, name: str) -> bool:
    return THREE_MARK in _text(dist, name)


def check(dist: Path, scripts: dict[str, list[str]]) -> list[str]:
    """Faults in SCRIPTS, the files of each view (all_view_scripts)."""
    faults = []
    for view, files in scripts.items():
        with_three = [n for n in files if has_three(dist, n)]
        if view == "voice" and not with_three:
            faults.append("the voice window loads no three.js (is the marker gone?)")
        if view != "voice" and with_three:
            faults.append(f"the {view} window loads three.js: {', '.join(with_three)}")
    return faults


if __name__ == "__main__":
    dist = Path(sys.argv[1])
    scripts = all_view_scripts(dist)
    faults = check(dist, scripts)
    for view, files in scripts.items():
        print(f"{view}: {script_bytes(dist, files):,} bytes of script: {', '.join(files)}")
    for f in faults:
        print("FAIL", f)
    sys.exit(1 if faults else 0)
