"""The set-up (scripts/deps.sh) on this machine: every program that a test,
benchmark or script runs comes from a package it installs, a missing one is
named, the Node.js it accepts, and the fonts that draw what the page's own
font lacks."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PROGRAMS = ROOT / "scripts" / "programs.py"


def programs_run(*args: str, env: dict | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(PROGRAMS), *args], capture_output=True, text=True, env=env)


def families(pattern: str) -> set[str]:
    out = subprocess.run(["fc-list", pattern, "family"], capture_output=True, text=True, check=True).stdout
    return {name for line in out.splitlines() for name in line.split(",")}


class Programs(unittest.TestCase):
    def test_every_program_comes_from_the_setup(self):
        r = programs_run("--packaged")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_a_missing_program_is_named(self):
        listed = programs_run()
        self.assertEqual(listed.returncode, 0, listed.stderr)
        where = dict(line.split("\t") for line in listed.stdout.splitlines())
        self.assertIn("scrot", where)
        # A machine with every program but scrot.
        with tempfile.TemporaryDirectory() as bin_dir:
            for prog in where:
                found = next((Path(d) / prog for d in os.environ["PATH"].split(os.pathsep)
                              if (Path(d) / prog).exists()), None)
                if found and prog != "scrot":
                    os.symlink(found, Path(bin_dir) / prog)
            r = programs_run("--installed", env={**os.environ, "PATH": bin_dir})
        self.assertEqual(r.returncode, 1)
        named = [line for line in r.stderr.splitlines() if "scrot" in line]
        self.assertEqual(len(named), 1, r.stderr)
        self.assertIn("tests/bench/bench.py", named[0])

    def test_every_program_is_installed_here(self):
        r = programs_run("--installed")
        self.assertEqual(r.returncode, 0, r.stderr)


class NodeVersions(unittest.TestCase):
    """The page's tools declare node ^20.19.0 || >=22.12.0."""

    CASES = [
        ("18.20.4", False),  # Debian 12's own
        ("20.18.3", False),
        ("20.19.0", True),
        ("v20.20.2", True),
        ("21.7.3", False),
        ("22.11.0", False),
        ("22.12.0", True),
        ("24.23.0", True),
        ("", False),  # no node at all
        ("garbage", False),
    ]

    def test_versions(self):
        for version, accepted in self.CASES:
            with self.subTest(version=version):
                r = subprocess.run(["bash", "-c", 'root=$1; source "$1/scripts/node.sh"; node_new_enough "$2"',
                                    "-", str(ROOT), version], capture_output=True, text=True)
                self.assertEqual(r.returncode == 0, accepted, r.stderr)


class Fonts(unittest.TestCase):
    def page_fonts(self) -> list[str]:
        css = (ROOT / "web" / "src" / "styles.css").read_text()
        decl = re.search(r":root\s*\{[^}]*?font-family:\s*([^;]+);", css, re.S).group(1)
        return [f.strip().strip('"') for f in decl.split(",")]

    def test_korean_and_emoji_after_the_page_font(self):
        fonts = self.page_fonts()
        self.assertEqual(fonts[:2], ["Pretendard Variable", "Pretendard"])
        # Hangul, Hangul Jamo and Hanja; the privacy tab's 🔴 and 🟢 in colour.
        korean = families(":charset=ac00 1100 4e00:lang=ko")
        emoji = families(":charset=1f534 1f7e2:color=true")
        self.assertTrue(korean, "no Korean font with Jamo and Hanja")
        self.assertTrue(emoji, "no colour emoji font")
        self.assertIn(fonts[2], korean)
        self.assertIn(fonts[3], emoji)


if __name__ == "__main__":
    unittest.main(verbosity=2)
