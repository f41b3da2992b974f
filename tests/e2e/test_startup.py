"""The program starts, shows its page in the main window and logs; started
as scripts/run.sh starts it (a tray, a session bus) it prints no GTK, GDK or
GLib warning; a broken application context ends it with status 101 before any
window shows."""

import re
import signal
import subprocess

from harness import BINARY, BUILD_DIR, Desktop, Pelto, main, wait_until

# What GLib prints for a warning or a failed check of GTK, GDK or GLib, as in
# "(pelto:1234): Gdk-CRITICAL **: 10:00:00.000: gdk_window_…".
TOOLKIT_WARNING = re.compile(r"\b(?:Gdk|Gtk|GLib(?:-GObject|-GIO)?)-(?:CRITICAL|WARNING)\b")


def main_window_shows_the_page_and_logs():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        assert app.title() == "PELTO", app.title()
        app.wait_for_css("#root")
        wait_until(lambda: app.execute("return document.getElementById('root').childElementCount > 0;"), 60,
                   "the page to render")
        lines = [l for l in desk.log_text().splitlines() if "PELTO 백엔드 시작 — 파일 로깅 활성화" in l]
        assert len(lines) == 1 and "[app_lib][info]" in lines[0], desk.log_text()
        # The frameless main window at its configured size.
        wid = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main X window")[0]
        geo = desk.run(["xdotool", "getwindowgeometry", wid]).stdout
        assert "980x680" in geo, geo
        assert "[debug]" not in desk.log_text()


def a_start_with_a_tray_prints_no_toolkit_warning():
    with Desktop(tray=True) as desk:
        out = desk.tmp / "pelto.out"
        proc = desk.spawn([str(BINARY)], stdout=open(out, "w"), stderr=subprocess.STDOUT)

        def icon_in_tray():
            for w in desk.run(["xdotool", "search", "--classname", "^tovu-tray$"], check=False).stdout.split():
                if "IsViewable" in desk.run(["xwininfo", "-id", w], check=False).stdout:
                    return w
            return None
        wait_until(icon_in_tray, 60, "the tray icon in the tray")
        wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")
        wait_until(lambda: "펠토 웹뷰 로딩됨" in desk.log_text(), 90, "the page loaded")
        proc.send_signal(signal.SIGTERM)
        proc.wait(60)
        warnings = [line for line in out.read_text(errors="replace").splitlines() if TOOLKIT_WARNING.search(line)]
        assert warnings == [], "\n".join(warnings)


def broken_context_exits_101_without_a_window():
    with Desktop() as desk:
        p = subprocess.run([str(BUILD_DIR / "bin" / "pelto_broken_context")], env=desk.env, capture_output=True,
                           text=True, timeout=60)
        assert p.returncode == 101, (p.returncode, p.stderr)
        assert "application context" in p.stderr, p.stderr
        assert desk.windows_named("PELTO") == []
        assert "PELTO 백엔드 시작" not in desk.log_text()


if __name__ == "__main__":
    main({
        "main_window_shows_the_page_and_logs": main_window_shows_the_page_and_logs,
        "a_start_with_a_tray_prints_no_toolkit_warning": a_start_with_a_tray_prints_no_toolkit_warning,
        "broken_context_exits_101_without_a_window": broken_context_exits_101_without_a_window,
    })
