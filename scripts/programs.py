#!/usr/bin/env python3
"""The programs that PELTO's tests, benchmarks and scripts run, read from
their sources, and two checks on them:

  programs.py               lists each program and the files that run it
  programs.py --installed   every one of them is on PATH; names the missing
                            ones (scripts/deps.sh runs this last, so a missing
                            program is named before any test starts)
  programs.py --packaged    every one of them comes from a Debian package that
                            scripts/deps.sh installs: one of scripts/packages.txt
                            or a package they depend on, a package every Debian
                            system has (essential or required), or the Node.js
                            that deps.sh sees to

Where a program is run: Python (tests, benchmarks) in calls such as
subprocess.run(["prog", ...]) or shutil.which("prog"); shell scripts in
command position; CMake in add_test(... COMMAND prog) and find_program; C and
C++ tests in argument lists such as run({"prog", ...}); Node tests in
spawn("prog", ...).
"""

from __future__ import annotations

import ast
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PACKAGES = ROOT / "scripts" / "packages.txt"
SKIP_DIRS = {"node_modules", ".git", ".tools", "web-dist"}
# Node.js, npm and npx come from scripts/deps.sh itself (Debian's, or a newer
# one of the project's own when Debian's is too old).
FROM_NODE_SETUP = {"node", "npm", "npx"}
# Run only to install, by a user who is not root.
ONLY_TO_INSTALL = {"sudo"}

BASH_BUILTINS = set("""
: . [ [[ ]] alias bg bind break builtin caller cd command compgen complete compopt continue declare dirs
disown echo enable eval exec exit export false fc fg getopts hash help history jobs kill let local
logout mapfile popd printf pushd pwd read readarray readonly return set shift shopt source suspend test
times trap true type typeset ulimit umask unalias unset wait
if then else elif fi case esac for select while until do done in function time coproc { } !
""".split())
# Words that run the command after them (their options are skipped).
WRAPPERS = {"exec", "command", "nice", "nohup", "sudo", "env", "dbus-run-session", "xvfb-run", "time"}
PY_RUNNERS = {"run", "Popen", "spawn", "check_output", "check_call", "call", "spawnp"}
NAME = re.compile(r"^[A-Za-z][A-Za-z0-9_.+-]*$")


def project_files() -> list[Path]:
    out = []
    for dirpath, dirnames, filenames in os.walk(ROOT):
        rel = Path(dirpath).relative_to(ROOT)
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not (rel == Path(".") and d.startswith("build"))]
        out.extend(Path(dirpath) / f for f in filenames)
    return sorted(out)


# ---- Python ------------------------------------------------------------------

def python_programs(text: str) -> set[str]:
    found = set()
    for node in ast.walk(ast.parse(text)):
        if not isinstance(node, ast.Call) or not node.args:
            continue
        f = node.func
        name = f.attr if isinstance(f, ast.Attribute) else f.id if isinstance(f, ast.Name) else ""
        first = node.args[0]
        if name in PY_RUNNERS and isinstance(first, (ast.List, ast.Tuple)) and first.elts:
            head = first.elts[0]
            if isinstance(head, ast.Constant) and isinstance(head.value, str):
                found.add(head.value)
        elif name == "which" and isinstance(first, ast.Constant) and isinstance(first.value, str):
            found.add(first.value)
    return found


# ---- shell -------------------------------------------------------------------

def _split_shell(text: str) -> tuple[str, list[str]]:
    """TEXT without its quoted parts, and the command substitutions found in
    it (inside double quotes too), which are commands of their own."""
    plain, subs, i, n = [], [], 0, len(text)
    in_double = False
    while i < n:
        c = text[i]
        if c == "\\":
            i += 2
            continue
        if c == "'" and not in_double:
            end = text.find("'", i + 1)
            i = n if end < 0 else end + 1
            plain.append(" ")
            continue
        if c == '"':
            in_double = not in_double
            plain.append(" ")
            i += 1
            continue
        if c in "$<>" and text.startswith("(", i + 1) and not text.startswith("((", i + 1):
            depth, j = 1, i + 2
            while j < n and depth:
                if text[j] == "(":
                    depth += 1
                elif text[j] == ")":
                    depth -= 1
                j += 1
            subs.append(text[i + 2:j - 1])
            plain.append(" ; ")
            i = j
            continue
        if c == "#" and not in_double and (i == 0 or text[i - 1] in " \t\n;"):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if not in_double:
            plain.append(c)
        i += 1
    return "".join(plain), subs


def shell_functions(text: str) -> set[str]:
    return set(re.findall(r"^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)", text, re.M))


def drop_here_documents(text: str) -> str:
    out, end = [], None
    for line in text.splitlines():
        if end is not None:
            if line.strip() == end:
                end = None
            continue
        m = re.search(r"<<-?\s*['\"]?(\w+)['\"]?", line)
        if m:
            end = m.group(1)
        out.append(line)
    return "\n".join(out)


def shell_programs(text: str, functions: set[str]) -> set[str]:
    """The programs TEXT runs; FUNCTIONS are the shell functions of the
    project's scripts (a script may source another)."""
    text = drop_here_documents(text)
    # Array values are words, not commands; arithmetic runs only the command
    # substitutions inside it.
    text = re.sub(r"\$?\(\((.*?)\)\)",
                  lambda m: " ; " + " ; ".join(re.findall(r"\$\([^()]*\)", m.group(1))) + " ; ", text, flags=re.S)
    text = re.sub(r"\b\w+\+?=\([^)]*\)", " ", text)
    found: set[str] = set()
    pending = [text]
    while pending:
        plain, subs = _split_shell(pending.pop())
        pending.extend(subs)
        for segment in re.split(r"&&|\|\||[;|&\n(){}]", plain):
            words = segment.split()
            while words:
                w = words.pop(0)
                if re.match(r"^[A-Za-z_]\w*(\[[^]]*\])?\+?=", w) or w in ("!", "then", "do", "else", "elif", "if",
                                                                          "while", "until", "time"):
                    continue
                if w in ("for", "case", "select", "in", "function"):
                    break
                if w in WRAPPERS:
                    if w not in BASH_BUILTINS:
                        found.add(w)
                    while words and (words[0].startswith("-") or re.match(r"^\w+=", words[0])):
                        words.pop(0)
                    continue
                if NAME.match(w) and w not in BASH_BUILTINS and w not in functions:
                    found.add(w)
                break
    return found


# ---- CMake, C/C++ and Node ---------------------------------------------------

def cmake_programs(text: str, targets: set[str]) -> set[str]:
    found = set()
    for m in re.finditer(r"add_test\s*\((?:[^()]|\([^()]*\))*?\bCOMMAND\s+([^\s)]+)", text):
        word = m.group(1)
        if NAME.match(word) and word not in targets:
            found.add(word)
    for m in re.finditer(r"\bCOMMAND\s+([A-Za-z][\w.+-]*)\s+--\s+([A-Za-z][\w.+-]*)", text):
        found.update(w for w in m.groups() if w not in targets)
    for m in re.finditer(r"find_program\s*\(\s*\w+\s+(?:NAMES\s+)?([A-Za-z][\w.+-]*)", text):
        found.add(m.group(1))
    return found


C_PATTERNS = [
    re.compile(r"\b(?:run|spawn|spawnp)\s*\(\s*\{\s*\"([^\"]+)\""),
    re.compile(r"g_subprocess_launcher_spawnv?\s*\(\s*[^,]+,\s*[^,]+,\s*\"([^\"]+)\""),
    re.compile(r"g_subprocess_new\s*\(\s*[^,]+,\s*[^,]+,\s*\"([^\"]+)\""),
    # A null-terminated argument vector.
    re.compile(r"\[\]\s*=\s*\{\s*(?:const_cast<g?char\s*\*>\()?\"([^\"]+)\"[^;]*?\b(?:nullptr|NULL)\s*\}"),
    re.compile(r"\bexec[lv]p\s*\(\s*\"([^\"]+)\""),
]
NODE_PATTERN = re.compile(r"\b(?:spawn|spawnSync|execFile|execFileSync)\s*\(\s*['\"]([^'\"]+)['\"]")


def programs() -> dict[str, set[str]]:
    """Each program, and the files (relative to the project) that run it."""
    files = project_files()
    cmake_files = [p for p in files if p.name == "CMakeLists.txt"]
    targets = set()
    for p in cmake_files:
        targets.update(re.findall(r"add_(?:executable|library)\s*\(\s*([\w.-]+)", p.read_text()))
    shell_files = [p for p in files if p.suffix == ".sh" or p.relative_to(ROOT).as_posix() == ".ci/run"]
    functions = set().union(*(shell_functions(p.read_text()) for p in shell_files))
    where: dict[str, set[str]] = defaultdict(set)
    for p in files:
        rel = p.relative_to(ROOT).as_posix()
        in_tests = "tests" in p.relative_to(ROOT).parts or rel.startswith(("scripts/", ".ci/"))
        if p.suffix == ".py" and in_tests:
            found = python_programs(p.read_text())
        elif p in shell_files:
            found = shell_programs(p.read_text(), functions)
        elif p.name == "CMakeLists.txt":
            found = cmake_programs(p.read_text(), targets)
        elif p.suffix in (".c", ".cc", ".cpp") and in_tests:
            found = {m for pat in C_PATTERNS for m in pat.findall(p.read_text(errors="replace"))}
        elif p.suffix in (".mjs", ".js", ".ts") and in_tests and not rel.startswith("web/"):
            found = set(NODE_PATTERN.findall(p.read_text()))
        else:
            continue
        for prog in found:
            if NAME.match(prog):
                where[prog].add(rel)
    return dict(where)


# ---- checks ------------------------------------------------------------------

def check_installed(where: dict[str, set[str]]) -> int:
    missing = sorted(p for p in where if p not in ONLY_TO_INSTALL and not shutil.which(p))
    for p in missing:
        print(f"missing program: {p} (run by {', '.join(sorted(where[p]))})", file=sys.stderr)
    if missing:
        print("Add the Debian package that has each to scripts/packages.txt.", file=sys.stderr)
        return 1
    return 0


def wanted_packages() -> list[str]:
    out = []
    for line in PACKAGES.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            out.append(line)
    return out


def installed_closure(roots: list[str]) -> tuple[set[str], set[str]]:
    """The installed packages that ROOTS bring through Depends and
    Pre-Depends, and the packages every Debian system has."""
    fmt = "${Package}\t${Status}\t${Essential}\t${Priority}\t${Provides}\t${Depends}, ${Pre-Depends}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fmt], capture_output=True, text=True, check=True).stdout
    deps, providers, base = {}, defaultdict(set), set()
    for line in out.splitlines():
        name, status, essential, priority, provides, depends = line.split("\t")
        if not status.endswith(" installed"):
            continue
        deps[name] = depends
        providers[name].add(name)
        for v in provides.split(","):
            if v.strip():
                providers[v.split()[0].split(":")[0]].add(name)
        if essential == "yes" or priority == "required":
            base.add(name)
    seen, todo = set(), [r for r in roots]
    while todo:
        name = todo.pop()
        for pkg in providers.get(name, ()):
            if pkg in seen:
                continue
            seen.add(pkg)
            for alt in re.split(r"[,|]", deps[pkg]):
                alt = alt.strip()
                if alt:
                    todo.append(alt.split()[0].split(":")[0])
    return seen, base


def owners(paths: list[str]) -> dict[str, str]:
    """The Debian package of each of PATHS that one has (merged /usr and
    links looked through)."""
    candidates = {p: [p, p[4:] if p.startswith("/usr/") else p, os.path.realpath(p)] for p in paths}
    every = sorted({c for cs in candidates.values() for c in cs})
    out = subprocess.run(["dpkg-query", "-S", *every], capture_output=True, text=True).stdout if every else ""
    owner_of = {}
    for line in out.splitlines():
        if not line.startswith("diversion ") and ": " in line:
            pkgs, path = line.split(": ", 1)
            owner_of[path] = pkgs.split(",")[0].strip().split(":")[0]
    return {p: next((owner_of[c] for c in cs if c in owner_of), None) for p, cs in candidates.items()}


def check_packaged(where: dict[str, set[str]]) -> int:
    closure, base = installed_closure(wanted_packages())
    paths = {prog: next((f"{d}/{prog}" for d in ("/usr/bin", "/usr/sbin", "/bin", "/sbin")
                         if os.path.exists(f"{d}/{prog}")), None) for prog in where}
    package_of = owners([p for p in paths.values() if p])
    bad = []
    for prog in sorted(where):
        if prog in FROM_NODE_SETUP or prog in ONLY_TO_INSTALL:
            continue
        pkg = package_of.get(paths[prog]) if paths[prog] else None
        if pkg is None:
            bad.append(f"{prog}: no installed Debian package has it")
        elif pkg not in closure and pkg not in base:
            bad.append(f"{prog}: from the Debian package {pkg}, which scripts/packages.txt does not install")
        else:
            continue
        bad[-1] += f" (run by {', '.join(sorted(where[prog]))})"
    for line in bad:
        print(line)
    print(f"{len(where) - len(bad)} programs installed by the set-up, {len(bad)} not")
    return 1 if bad else 0


def main() -> int:
    where = programs()
    if "--installed" in sys.argv[1:]:
        return check_installed(where)
    if "--packaged" in sys.argv[1:]:
        return check_packaged(where)
    for prog in sorted(where):
        print(f"{prog}\t{' '.join(sorted(where[prog]))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
