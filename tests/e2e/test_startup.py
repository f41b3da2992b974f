"""The program starts, shows its page in the main window and logs; a broken
application context ends it with status 101 before any window shows."""

import subprocess

from harness import BUILD_DIR, Desktop, Pelto, main, wait_until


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
        "broken_context_exits_101_without_a_window": broken_context_exits_101_without_a_window,
    })
