"""The settings in the real program: start at login enabled once on the first
sign-in and switched by its toggle, the voice hot key opening the voice widget
while a user is signed in (and no longer after sign-out), a hot key captured
in the settings taking over (Escape cancelling the capture, a key the desktop
refuses leaving the previous one working; Super+V captured from real keys, a
key without a modifier or with Shift alone refused), the end-of-day time typed digit by
digit, the spoken fallback without a Korean system voice, the theme reaching
the page, and the page (with its hot key) coming back after its web process
died."""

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


def press_keys(desk: Desktop, *keys: str) -> None:
    """Real key presses into the main window, brought to the front first."""
    window = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
    desk.activate(window, 20, "the main window in front")
    desk.run(["xdotool", "key", "--delay", "80", *keys])


def record_writes(app, key: str) -> None:
    """Starts recording every value the page writes under KEY."""
    app.execute("""const key = arguments[0], set = Storage.prototype.setItem;
        window.__writes = [];
        Storage.prototype.setItem = function (k, v) { if (k === key) window.__writes.push(v); return set.call(this, k, v); };""",
                key)


def settings_start_at_login_and_hot_key():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        entry = Path(desk.env["XDG_CONFIG_HOME"]) / "autostart" / "com.varn.app.desktop"
        sign_up_and_onboard(app)

        # First sign-in: start at login is enabled once and the flag written.
        wait_until(lambda: entry.exists(), 60, "the autostart entry")
        wait_until(lambda: app.local_storage("tovu.autostartInit") == "1", 60, "the first-run flag")

        app.click(".gear-btn")
        app.wait_for_css("main.settingsview")
        wait_until(lambda: switch_state(app, "시작 시 자동 실행") == "true", 60, "the toggle on")
        app.click("[role=switch][aria-label='시작 시 자동 실행']")
        wait_until(lambda: not entry.exists(), 60, "the autostart entry removed")
        wait_until(lambda: switch_state(app, "시작 시 자동 실행") == "false", 60, "the toggle off")

        # Theme and font scale reach the document.
        app.execute("[...document.querySelectorAll('.set-seg button')].find(b => b.textContent === '라이트').click();")
        wait_until(lambda: app.execute("return document.documentElement.getAttribute('data-theme');") == "light",
                   60, "the light theme on the document")
        wait_until(lambda: app.local_storage("tovu.theme") == "light", 60, "the theme stored")
        zoom = "return getComputedStyle(document.documentElement).zoom;"
        for scale, text in (("1.15", "크게"), ("1", "보통")):
            app.execute("[...document.querySelectorAll('.set-seg button')].find(b => b.textContent === arguments[0]).click();",
                        text)
            wait_until(lambda: app.execute(zoom) == scale, 60, f"the zoom {scale} on the document")

        # The end-of-day time typed digit by digit ends at the typed time; only it is stored.
        open_tab(app, "알림")
        time_field = "input[aria-label='하루 마무리 알림']"
        assert app.execute(f"return document.querySelector(\"{time_field}\").value;") == "18:00"
        record_writes(app, "tovu.offWork")
        app.click(time_field)
        press_keys(desk, "1", "9", "3", "0")
        wait_until(lambda: app.execute(f"return document.querySelector(\"{time_field}\").value;") == "19:30", 20,
                   "the typed time")
        assert app.local_storage("tovu.offWork") == "1170"
        assert app.execute("return window.__writes;") == ["1170"]

        # The default hot key opens the voice widget.
        open_tab(app, "음성·대화")
        assert app.text(".set-hotkey") == "Ctrl + Shift + Space"
        desk.run(["xdotool", "key", "ctrl+shift+space"])
        wait_until(lambda: app.has_window("voice"), 60, "the voice window from the hot key")
        app.switch_to("main")
        app.invoke("close_voice")
        wait_until(lambda: not app.has_window("voice"), 60, "the voice window closed")

        # A captured hot key replaces it.
        app.click(".set-hotkey")
        wait_until(lambda: app.text(".set-hotkey") == "키를 누르세요…", 60, "capture")
        app.execute("""const b = document.querySelector('.set-hotkey');
            b.dispatchEvent(new KeyboardEvent('keydown', {key: 'k', ctrlKey: true, altKey: true, bubbles: true}));""")
        wait_until(lambda: app.local_storage("tovu.voiceHotkey") == "CommandOrControl+Alt+K", 60, "the new hot key")
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": True}, 60, "the new hot key registered")
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Shift+Space"})
                   == {"ok": True, "value": False}, 60, "the old hot key unregistered")

        # Escape ends a capture without change.
        app.click(".set-hotkey")
        wait_until(lambda: app.text(".set-hotkey") == "키를 누르세요…", 60, "capture")
        press_keys(desk, "Escape")
        wait_until(lambda: app.text(".set-hotkey") == "Ctrl + Alt + K", 60, "the capture cancelled")
        assert app.local_storage("tovu.voiceHotkey") == "CommandOrControl+Alt+K"
        assert app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "Escape"}) == {"ok": True, "value": False}

        # A key the desktop refuses is not taken: the refusal shows in the row, the previous key stays.
        app.click(".set-hotkey")
        wait_until(lambda: app.text(".set-hotkey") == "키를 누르세요…", 60, "capture")
        press_keys(desk, "ctrl+shift+1")
        wait_until(lambda: app.find(".set-hotkey-refusal"), 60, "the refusal")
        assert app.text(".set-hotkey-refusal") == "잘못된 단축키: CommandOrControl+Shift+!"
        assert app.text(".set-hotkey") == "Ctrl + Alt + K"
        assert app.local_storage("tovu.voiceHotkey") == "CommandOrControl+Alt+K"
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": True}, 60, "the previous hot key registered again")
        desk.run(["xdotool", "key", "ctrl+alt+k"])
        wait_until(lambda: app.has_window("voice"), 60, "the voice window from the new hot key")
        app.switch_to("main")
        app.invoke("close_voice")
        wait_until(lambda: not app.has_window("voice"), 60, "the voice window closed")

        # Without a sample and without model speech the preview falls back to the system voice;
        # this engine has no Korean one, so the fallback ends at once and says so once in the log.
        app.execute("""const fetchFirst = window.fetch;
            window.fetch = (url, ...rest) => String(url).startsWith('/voice-samples/')
              ? Promise.resolve(new Response('', {status: 404})) : fetchFirst(url, ...rest);""")
        status, _ = backend.request("POST", "/__test/script", {"gateway": [{"status": 503, "body": "down"}] * 4})
        assert status == 200
        for _ in range(2):
            app.click(".set-preview")
            wait_until(lambda: app.text(".set-preview") == "▶", 60, "the preview to end")
        backend.request("DELETE", "/__test/script")
        status, requests = backend.request("GET", "/__test/requests")
        speech = [r["answeredBy"] for r in requests["gateway"] if r["command"] == "synthesize_speech"]
        assert speech == ["script", "script"], speech
        log = desk.log_text().splitlines()
        assert len([line for line in log if "Gemini TTS 실패, Windows 음성으로 대체:" in line]) == 2, log
        missing = [line for line in log if "시스템에 한국어 음성이 없어 대체 음성으로 읽지 않아요" in line]
        assert len(missing) == 1 and "[webview][warning]" in missing[0], log

        # The data export lands in the download folder as tovu-data.json.
        open_tab(app, "데이터")
        app.execute("[...document.querySelectorAll('.settings-body button')]"
                    ".find(b => b.textContent === '전체 데이터 내보내기 (JSON)').click();")
        exported = Path(desk.env["HOME"]) / "Downloads" / "tovu-data.json"
        data = wait_until(lambda: exported.exists() and json.loads(exported.read_text()), 60, "the exported file whole")
        assert data["mainTask"] == "Q3 사업계획서" and data["userTitle"] == "대표님", data

        # Signing out unregisters it; signing in again registers it.
        open_tab(app, "계정")
        app.execute("[...document.querySelectorAll('.settings-body button')].find(b => b.textContent === '로그아웃').click();")
        app.wait_for_css(".login")
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": False}, 60, "the hot key unregistered after sign-out")
        app.type('input[type="email"]', "founder@example.com")
        app.type('input[type="password"]', "secret12")
        app.click(".login-submit")
        app.wait_for_css("main.chatview", 60)
        wait_until(lambda: app.invoke("plugin:global-shortcut|is_registered", {"shortcut": "CommandOrControl+Alt+K"})
                   == {"ok": True, "value": True}, 60, "the hot key registered after sign-in")

        # The page's web process dies: the window loads the page again by
        # itself, which registers the hot key afresh. (WebDriver ends its
        # session on a crash, so this is watched from outside.)
        main_win = desk.windows_named("PELTO")[0]
        pid = desk.window_pid(main_win)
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


def mark_boxes(app) -> list[tuple[str, list[float]]]:
    """Each 🔴 and 🟢 in the open tab, with its box in window pixels."""
    return [(mark, box) for mark, box in app.execute(r"""
        const z = Number(getComputedStyle(document.documentElement).zoom) || 1, out = [];
        const walk = document.createTreeWalker(document.querySelector('main.settingsview'), NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          for (const m of node.data.matchAll(/\u{1F534}|\u{1F7E2}/gu)) {
            const range = document.createRange();
            range.setStart(node, m.index);
            range.setEnd(node, m.index + m[0].length);
            const r = range.getBoundingClientRect();
            out.push([m[0], [r.left * z, r.top * z, r.width * z, r.height * z]]);
          }
        }
        return out;""")]


def drawn_in(desk: Desktop, origin: tuple[int, int], box: list[float], colour) -> bool:
    """Whether some pixel of BOX (window pixels) on the screen has COLOUR."""
    x0, y0 = origin[0] + int(box[0]), origin[1] + int(box[1])
    points = [(x, y) for x in range(x0, x0 + int(box[2])) for y in range(y0, y0 + int(box[3]))]
    return any(colour(*p) for p in desk.pixels(points))


def red(r: int, g: int, b: int) -> bool:
    return r > 150 and g < 110 and b < 110


def green(r: int, g: int, b: int) -> bool:
    return g > 120 and g > r + 40 and g > b + 40


def privacy_tab_draws_its_marks():
    """The privacy tab's own 🔴 and 🟢 are drawn in colour, not as boxes in
    the text colour (the page's font has no emoji: a system font draws them)."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        app.click(".gear-btn")
        app.wait_for_css("main.settingsview")
        open_tab(app, "프라이버시")
        marks = wait_until(lambda: mark_boxes(app), 60, "the privacy tab's marks")
        assert sorted({m for m, _ in marks}) == ["🔴", "🟢"], marks
        window = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
        desk.activate(window)
        origin = desk.geometry(window)[0]
        for mark, box in marks:
            colour = red if mark == "🔴" else green
            wait_until(lambda: drawn_in(desk, origin, box, colour), 30, f"{mark} drawn in colour at {box}")


def registered(app, accelerator: str) -> bool:
    return app.invoke("plugin:global-shortcut|is_registered", {"shortcut": accelerator}) == {"ok": True, "value": True}


def hot_key_captured_from_real_keys():
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        app.click(".gear-btn")
        app.wait_for_css("main.settingsview")
        open_tab(app, "음성·대화")
        wait_until(lambda: registered(app, "CommandOrControl+Shift+Space"), 60, "the default hot key registered")

        def capture(*keys: str) -> None:
            app.click(".set-hotkey")
            wait_until(lambda: app.text(".set-hotkey") == "키를 누르세요…", 60, "capture")
            press_keys(desk, *keys)

        # AltGr pressed alone leaves the capture going: the next key is taken.
        capture("ISO_Level3_Shift", "ctrl+shift+F2")
        wait_until(lambda: app.local_storage("tovu.voiceHotkey") == "CommandOrControl+Shift+F2", 60,
                   "the key after AltGr stored")
        assert app.find(".set-hotkey-refusal") is None
        wait_until(lambda: registered(app, "CommandOrControl+Shift+F2"), 60, "the key after AltGr registered")
        assert not registered(app, "CommandOrControl+Shift+Space")

        # Super held with V: this engine reports Super as a key of its own.
        capture("super+v")
        wait_until(lambda: app.local_storage("tovu.voiceHotkey") == "Super+V", 60, "Super+V stored")
        assert app.text(".set-hotkey") == "Win + V"
        assert app.find(".set-hotkey-refusal") is None
        wait_until(lambda: registered(app, "Super+V"), 60, "Super+V registered")
        assert not registered(app, "CommandOrControl+Shift+F2")
        desk.run(["xdotool", "key", "super+v"])
        wait_until(lambda: app.has_window("voice"), 60, "the voice window from Super+V")
        app.switch_to("main")
        app.invoke("close_voice")
        wait_until(lambda: not app.has_window("voice"), 60, "the voice window closed")

        # A key without a modifier would be taken from every program: refused, the stored key kept.
        # Shift alone is no modifier: Shift+A would take capital A from every program.
        for key, accelerator in (("Tab", "Tab"), ("a", "A"), ("shift+a", "Shift+A")):
            capture(key)
            wait_until(lambda: app.find(".set-hotkey-refusal") and app.text(".set-hotkey-refusal")
                       == f"잘못된 단축키: {accelerator}", 60, f"the refusal of {accelerator}")
            assert app.text(".set-hotkey") == "Win + V"
            assert app.local_storage("tovu.voiceHotkey") == "Super+V"
            assert not registered(app, accelerator)
            assert registered(app, "Super+V")
        # The desktop side refuses it too, with the same line.
        assert app.invoke("plugin:global-shortcut|register", {"shortcut": "Shift+A"}) \
            == {"ok": False, "error": "잘못된 단축키: Shift+A"}
        assert not registered(app, "Shift+A")
        desk.run(["xdotool", "key", "super+v"])
        wait_until(lambda: app.has_window("voice"), 60, "the voice window from Super+V still")


if __name__ == "__main__":
    main({
        "settings_start_at_login_and_hot_key": settings_start_at_login_and_hot_key,
        "privacy_tab_draws_its_marks": privacy_tab_draws_its_marks,
        "hot_key_captured_from_real_keys": hot_key_captured_from_real_keys,
    })
