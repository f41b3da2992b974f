"""The settings in the real program: start at login enabled once on the first
sign-in and switched by its toggle, the voice hot key opening the voice widget
while a user is signed in (and no longer after sign-out), a hot key captured
in the settings taking over, the theme reaching the page, and the page (with
its hot key) coming back after its web process died."""

import json
import os
import signal
from pathlib import Path

from harness import Backend, Desktop, Pelto, main, sign_up_and_onboard, wait_until, web_processes

PAGE_LOADED = "펠토 웹뷰 로딩됨"


def open_tab(app, name: str) -> None:
    app.execute(
        """const name = arguments[0];
           const tab = [...document.querySelectorAll('.settings-tab')].find(t => t.textContent === name);
           tab.click();""",
        name)


def switch_state(app, label: str) -> str:
    return app.execute(
        "return document.querySelector(`[role=switch][aria-label='${arguments[0]}']`).getAttribute('aria-checked');",
        label)


def settings_start_at_login_and_hot_key():
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        entry = Path(desk.env["XDG_CONFIG_HOME"]) / "autostart" / "com.varn.app.desktop"
        sign_up_and_onboard(app)

        # First sign-in: start at login is enabled once and the flag written.
        wait_until(lambda: entry.exists(), 30, "the autostart entry")
        wait_until(lambda: app.local_storage("tovu.autostartInit") == "1", 20, "the first-run flag")

        app.click(".gear-btn")
        app.wait_for_css("main.settingsview")
        wait_until(lambda: switch_state(app, "시작 시 자동 실행") == "true", 20, "the toggle on")
        app.click("[role=switch][aria-label='시작 시 자동 실행']")
        wait_until(lambda: not entry.exists(), 20, "the autostart entry removed")
        assert switch_state(app, "시작 시 자동 실행") == "false"

        # Theme and font scale reach the document.
        app.execute("[...document.querySelectorAll('.set-seg button')].find(b => b.textContent === '라이트').click();")
        assert app.execute("return document.documentElement.getAttribute('data-theme');") == "light"
        assert app.local_storage("tovu.theme") == "light"

        # The default hot key opens the voice widget.
        open_tab(app, "음성·대화")
        assert app.text(".set-hotkey") == "Ctrl + Shift + Space"
        desk.run(["xdotool", "key", "ctrl+shift+space"])
        wait_until(lambda: app.has_window("voice"), 30, "the voice window from the hot key")
        app.switch_to("main")
        app.invoke("close_voice")
        wait_until(lambda: not app.has_window("voice"), 20, "the voice window closed")

        # A captured hot key replaces it.
        app.click(".set-hotkey")
        wait_until(lambda: app.text(".set-hotkey") == "키를 누르세요…", 10, "capture")
        app.execute("""const b = document.querySelector('.set-hotkey');
            b.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true, altKey: true, bubbles: true}));""")
        wait_until(lambda: app.local_storage("tovu.voiceHotkey") == "CommandOrControl+Alt+K", 10, "the new hot key")
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": True}, 20, "the new hot key registered")
        assert app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Shift+Space"}) \
            == {"ok": True, "value": False}
        desk.run(["xdotool", "key", "ctrl+alt+k"])
        wait_until(lambda: app.has_window("voice"), 30, "the voice window from the new hot key")
        app.switch_to("main")
        app.invoke("close_voice")
        wait_until(lambda: not app.has_window("voice"), 20, "the voice window closed")

        # The data export lands in the download folder as tovu-data.json.
        open_tab(app, "데이터")
        app.execute("[...document.querySelectorAll('.settings-body button')]"
                    ".find(b => b.textContent === '전체 데이터 내보내기 (JSON)').click();")
        exported = Path(desk.env["HOME"]) / "Downloads" / "tovu-data.json"
        wait_until(lambda: exported.exists() and exported.stat().st_size > 0, 30, "the exported file")
        data = json.loads(exported.read_text())
        assert data["mainTask"] == "Q3 사업계획서" and data["userTitle"] == "대표님", data

        # Signing out unregisters it; signing in again registers it.
        open_tab(app, "계정")
        app.execute("[...document.querySelectorAll('.settings-body button')].find(b => b.textContent === '로그아웃').click();")
        app.wait_for_css(".login")
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": False}, 20, "the hot key unregistered after sign-out")
        app.type('input[type="email"]', "founder@example.com")
        app.type('input[type="password"]', "secret12")
        app.click(".login-submit")
        app.wait_for_css("main.chatview", 60)
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": True}, 20, "the hot key registered after sign-in")

        # The page's web process dies: the window loads the page again by
        # itself, which registers the hot key afresh. (WebDriver ends its
        # session on a crash, so this is watched from outside.)
        main_win = desk.windows_named("PELTO")[0]
        pid = int(desk.run(["xprop", "-id", main_win, "_NET_WM_PID"]).stdout.split("=")[1])
        loads = desk.log_text().count(PAGE_LOADED)
        for p in web_processes(pid):
            os.kill(p, signal.SIGKILL)
        wait_until(lambda: desk.log_text().count(PAGE_LOADED) > loads, 60, "the page loaded again")
        crashes = [line for line in desk.log_text().splitlines() if "[warning]" in line and "crashed" in line]
        assert len(crashes) == 1, desk.log_text()

        def voice_window_from_the_hot_key():
            if any(desk.geometry(w)[1] == (320, 392) for w in desk.windows_named("PELTO")):
                return True
            desk.run(["xdotool", "key", "ctrl+alt+k"])  # again until the new page has registered it
            return False
        wait_until(voice_window_from_the_hot_key, 60, "the voice window from the hot key after the crash")


if __name__ == "__main__":
    main({
        "settings_start_at_login_and_hot_key": settings_start_at_login_and_hot_key,
    })
