"""The sign-in session on the real program while it lives in the tray: the
main window closed to the tray under Xvfb with openbox and a tray host, real
windows in front, a user at the keyboard, and access tokens from the stand-in
backend that live only a short while. The session must keep refreshing while
no window is seen, so that every judgement of the coaching loop reaches the
gateway with a valid token, and the window shows no sign-in toast when it
comes back.

Nothing is sped up: the judgement runs every 120 s as it does for the user,
and the test lasts a few minutes."""

import json
import re
import time

from harness import Backend, Desktop, Pelto, main, sign_up, wait_until
from test_coaching import MAIN_TASK, bring_to_front, stored_log
from test_tray_windows import click_tray, mapped, program_pid, windows_of

# Seconds an access token lives. Shorter than one judgement interval, so
# every judgement needs a token newer than the one before. So short a
# lifetime makes the auth library refresh on each of its 30-second ticks,
# twice when the token is already inside its 90-second margin: many grants,
# one after the other, each with the newest refresh token.
LIFETIME = 110
JUDGEMENT_EVERY = 120

LOG_LINE = re.compile(r"^pelto-backend: (\S+) (\S+) (\d+)$")


def backend_calls(desk: Desktop) -> list[tuple[str, str, int]]:
    """Every request the backend answered so far: method, path, status."""
    text = (desk.tmp / "backend.log").read_text(errors="replace")
    return [(m[1], m[2], int(m[3])) for m in map(LOG_LINE.match, text.splitlines()) if m]


def refresh_grants(calls: list[tuple[str, str, int]]) -> list[tuple[str, str, int]]:
    """The refresh grants among `calls`, asserted to be there and answered 200."""
    grants = [c for c in calls if c[:2] == ("POST", "/auth/v1/token")]
    assert grants and all(status == 200 for *_, status in grants), grants
    return grants


def still_signed_in_from_the_tray(desk: Desktop, app: Pelto, main_win: str) -> None:
    """The main window, shown from the tray, is still signed in and shows no sign-in toast."""
    click_tray(desk, 1)
    wait_until(lambda: mapped(desk, main_win), 60, "the main window to show")
    wait_until(lambda: app.execute("return document.visibilityState;") == "visible", 60, "the page visible")
    assert app.find(".auth-toast") is None
    assert app.find("main.helm") is not None and app.find(".login") is None


def session_keeps_refreshing_in_the_tray():
    with Desktop(tray=True) as desk, Backend(desk, ["--access-token-ttl", str(LIFETIME)]), Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        pid = program_pid(desk)
        main_win = wait_until(lambda: windows_of(desk, pid), 60, "the main window")[0]
        store = {"tovu.mainTask": MAIN_TASK, "tovu.mainTasks": json.dumps([MAIN_TASK], ensure_ascii=False),
                 "tovu.onboarded": "1", "tovu.chatter": "0"}
        app.execute("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);", store)
        sign_up(app)
        app.wait_for_css("main.chatview")

        # Closed to the tray: the window hides, and so does its page.
        desk.close_with_alt_f4(main_win)
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide")
        hidden_at = time.monotonic()
        assert app.execute("return document.visibilityState;") == "hidden"
        before = len(backend_calls(desk))

        # The user works on the main task in real windows.
        for title, cls in (("사업계획서.docx - Code", "Code"), ("시장조사 메모 - Notes", "Notes"),
                           ("매출 계획.xlsx - Sheets", "Sheets")):
            bring_to_front(desk, title, cls)
            wait_until(lambda: [(e["app"], e["title"]) for e in stored_log(app)[:1]] == [(cls, title)], 60,
                       f"the sample of {cls} in the day's log")

        # Every judgement while hidden, until one comes more than two token
        # lifetimes after the window was hidden; the first refused one ends
        # the wait. The user stays at the keyboard (no away samples).
        judged_at: list[float] = []
        step = [1]

        def judged_late_or_refused():
            step[0] = -step[0]
            desk.run(["xdotool", "mousemove_relative", "--", str(step[0]), "0"], check=False)
            gateway = [c for c in backend_calls(desk)[before:] if c[1] == "/functions/v1/gw"]
            judged_at.extend([time.monotonic()] * (len(gateway) - len(judged_at)))
            refused = any(status != 200 for *_, status in gateway)
            return refused or (judged_at and judged_at[-1] - hidden_at > 2 * LIFETIME)

        wait_until(judged_late_or_refused, 2 * LIFETIME + 3 * JUDGEMENT_EVERY,
                   "a judgement more than two token lifetimes after the window was hidden", interval=1)
        calls = backend_calls(desk)[before:]
        gateway = [c for c in calls if c[1] == "/functions/v1/gw"]
        assert gateway and all(status == 200 for *_, status in gateway), \
            f"gateway answers while hidden: {gateway}\n{desk.log_text()[-3000:]}"
        assert judged_at[-1] - hidden_at > 2 * LIFETIME
        grants = refresh_grants(calls)
        assert "judge error:" not in desk.log_text()
        print(f"hidden {judged_at[-1] - hidden_at:.0f} s: {len(gateway)} judgements answered 200, "
              f"{len(grants)} refresh grants", flush=True)

        # Back from the tray: still signed in, and no sign-in toast.
        still_signed_in_from_the_tray(desk, app, main_win)


if __name__ == "__main__":
    main({
        "session_keeps_refreshing_in_the_tray": session_keeps_refreshing_in_the_tray,
    })
