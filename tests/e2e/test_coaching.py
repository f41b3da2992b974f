"""The coaching loop on the real program: real windows brought to the front
under Xvfb feed the day's log, the stand-in backend is scripted to judge the
activity "not related", and the nudge reaches the user as the popup (spoken
nudges off) or through the voice window (spoken nudges on).

The judgement runs every 120 s. So as not to wait for that, the test makes
the page's 120-second intervals fire every second: before the user signs in
(before `Helm` and its timers exist) it wraps the page's own setInterval.
The program itself is unchanged."""

import json
import time

from harness import BUILD_DIR, Backend, Desktop, Pelto, WebDriverError, main, sign_up, wait_until

PROBE = BUILD_DIR / "sensing" / "tests" / "sensing_probe_window"
MAIN_TASK = "Q3 사업계획서"
NOT_RELATED = {"related": False, "reason": "메일 정리는 사업계획서와 관련이 없어요.", "nudge": "모델의 넛지"}

FAST_JUDGEMENT = """
if (!window.__fastJudgement) {
  window.__fastJudgement = true;
  const every = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => every(fn, ms === 120000 ? 1000 : ms, ...rest);
}"""


def gateway_answer(obj: dict) -> dict:
    return {"status": 200, "body": {"candidates": [{"content": {"parts": [{"text": json.dumps(obj, ensure_ascii=False)}]}}]}}


def gateway_requests(backend: Backend, command: str) -> list:
    status, log = backend.request("GET", "/__test/requests")
    assert status == 200, log
    return [r for r in log["gateway"] if r["command"] == command]


def judge_timeline(request: dict) -> str:
    """The activity lines of a judgement request's prompt."""
    marker = "최근 활동(앱 · 창 제목):\n"
    texts = [p.get("text", "") for c in request["body"]["contents"] for p in c["parts"]]
    text = next(t for t in texts if marker in t)
    return text.split(marker, 1)[1].split("\n\n", 1)[0]


def program_windows(desk: Desktop, pid: int) -> list[str]:
    return desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^PELTO$"],
                    check=False).stdout.split()


def bring_to_front(desk: Desktop, title: str, app: str) -> None:
    """Starts a real window of the application APP titled TITLE and waits until it has the focus."""
    desk.spawn([str(PROBE), title, app])
    window = wait_until(lambda: desk.run(["xdotool", "search", "--onlyvisible", "--class", f"^{app}$"],
                                         check=False).stdout.split(), 60, f"the window of {app}")[-1]
    desk.activate(window, 60, f"{app} in front")


def stored_log(app: Pelto) -> list:
    raw = app.local_storage("tovu.rawLog")
    return json.loads(raw)["log"] if raw else []


def start_coaching(desk: Desktop, backend: Backend, app: Pelto, settings: dict,
                   hidden: bool = False) -> tuple[int, str]:
    """Signs a user up whose main task is already set, with the given settings;
    works in an editor and then in a browser's mail tab; scripts the judgement
    "not related" once the mail tab is the newest sample. With HIDDEN the
    main window is closed (hidden) once the chat shows, so all of this runs
    in the hidden page. Returns the program's pid and its main window."""
    app.switch_to("main")
    app.wait_for_css(".login")
    main_win = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
    pid = desk.window_pid(main_win)
    store = {"tovu.mainTask": MAIN_TASK, "tovu.mainTasks": json.dumps([MAIN_TASK], ensure_ascii=False),
             "tovu.onboarded": "1", "tovu.chatter": "0", **settings}
    app.execute("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);", store)
    app.execute(FAST_JUDGEMENT)
    sign_up(app)
    app.wait_for_css("main.chatview")
    if hidden:
        desk.close_with_alt_f4(main_win)
        wait_until(lambda: main_win not in desk.windows_named("PELTO"), 20, "the main window to hide")
        assert app.execute("return document.visibilityState;") == "hidden"

    for title, cls in (("사업계획서.docx - Code", "Code"), ("시장조사 메모 - Notes", "Notes"),
                       ("(3) 받은편지함 - Gmail - Chrome", "Google-chrome")):
        bring_to_front(desk, title, cls)
        # The watcher samples once a second: each window stays in front until the page has its sample.
        wait_until(lambda: stored_log(app)[:1] == [{"app": cls, "title": title, "time": stored_log(app)[0]["time"]}],
                   60, f"the sample of {cls} in the day's log")
    # Until now the offline judge found the work related (no nudge); from here the script answers.
    assert backend.request("POST", "/__test/script", {"gateway": [gateway_answer(NOT_RELATED)]})[0] == 200
    wait_until(lambda: any(r["answeredBy"] == "script" for r in gateway_requests(backend, "judge_activity")), 60,
               "the scripted judgement")
    judged = [r for r in gateway_requests(backend, "judge_activity") if r["answeredBy"] == "script"][0]
    lines = judge_timeline(judged).split("\n")
    assert lines[0].endswith(" Google-chrome — (3) 받은편지함 - Gmail - Chrome"), lines
    assert lines[1].endswith(" Notes — 시장조사 메모 - Notes"), lines
    return pid, main_win


def nudge_window(desk: Desktop, pid: int, main_win: str) -> str:
    return wait_until(lambda: [w for w in program_windows(desk, pid) if w != main_win], 60, "the nudge window")[0]


def open_popup(app: Pelto) -> None:
    """Switches to the popup's page once its entry animation is over (a click
    lands where the element is, and the card slides and shakes at first)."""
    app.switch_to("nudge")
    wait_until(lambda: app.execute("return document.getAnimations().every(a => a.playState === 'finished') && !!document.querySelector('.nudge');"),
               60, "the popup to settle")


def press(app: Pelto, css: str, keys: str | None = None) -> None:
    """Clicks (or types KEYS into) an element of the popup; the popup may
    close before the command has answered."""
    try:
        if keys is None:
            app.click(css)
        else:
            app.type(css, keys)
    except WebDriverError as e:
        assert "no such window" in str(e), e


def popup_path_with_spoken_nudges_off():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        pid, main_win = start_coaching(desk, backend, app, {"tovu.voiceNudge": "0", "tovu.nudgeSec": "600"})
        popup = nudge_window(desk, pid, main_win)
        wait_until(lambda: desk.geometry(popup) == ((1540, 780), (360, 240)), 20,
                   f"the popup at the bottom right (now {desk.geometry(popup)})")
        app.switch_to("main")
        assert app.local_storage("tovu.nudgeApp") == "받은편지함 - Gmail"
        minutes = app.local_storage("tovu.nudgeMin")
        assert minutes in ("1", "2"), minutes
        assert app.local_storage("tovu.nudgeMode") is None
        chats = json.loads(app.local_storage("tovu.chats"))
        assert all(not c["messages"] for c in chats), chats
        # The side panel marks the app of the escape.
        assert app.text(".activity-now .activity-name") == "지금 — 받은편지함 - Gmail"

        open_popup(app)
        assert app.text(".nudge-title") == f"받은편지함 - Gmail에 {minutes}분째 — 오늘 메인으로 돌아갈까요?"
        buttons = app.execute("return [...document.querySelectorAll('.nudge button')].map(b => b.textContent);")
        assert buttons == ["돌아가기", "나중에", "필요해요", "오늘은 그만 알릴게요"], buttons
        press(app, ".nudge-btn.primary")  # 돌아가기
        wait_until(lambda: not [w for w in program_windows(desk, pid) if w != main_win], 60, "the popup to close")

        # The popup reads the same keys on every opening; its other answers.
        app.switch_to("main")
        assert app.local_storage("tovu.muteToday") is None
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        nudge_window(desk, pid, main_win)
        open_popup(app)
        app.execute("[...document.querySelectorAll('.nudge-btn')].find(b => b.textContent === '필요해요').click();")
        app.wait_for_css(".need-input")
        app.type(".need-input", "고객 메일 답장 중")
        wait_until(lambda: app.execute("return document.querySelector('.need-input').value;") == "고객 메일 답장 중",
                   60, "the reason in the input")
        press(app, ".need-input", "\ue007")  # Enter
        wait_until(lambda: not [w for w in program_windows(desk, pid) if w != main_win], 60, "the popup to close")
        app.switch_to("main")
        entries = json.loads(app.local_storage("tovu.exceptions"))
        assert [(e["reason"], e["app"]) for e in entries] == [("고객 메일 답장 중", "받은편지함 - Gmail")], entries

        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        nudge_window(desk, pid, main_win)
        open_popup(app)
        press(app, ".nudge-mute")
        wait_until(lambda: not [w for w in program_windows(desk, pid) if w != main_win], 60, "the popup to close")
        app.switch_to("main")
        assert app.local_storage("tovu.muteToday") == time.strftime("%Y-%m-%d")

        # Left alone, the popup closes itself after tovu.nudgeSec seconds.
        app.execute("localStorage.setItem('tovu.nudgeSec', '3');")
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        nudge_window(desk, pid, main_win)
        wait_until(lambda: not [w for w in program_windows(desk, pid) if w != main_win], 60,
                   "the popup to close by itself")


def voice_path_with_spoken_nudges_on():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        # With the main window hidden, as it is most of the day: the hidden
        # page still logs the samples, judges and nudges.
        pid, main_win = start_coaching(desk, backend, app, {"tovu.tone": "coach"}, hidden=True)
        voice = nudge_window(desk, pid, main_win)
        wait_until(lambda: desk.geometry(voice)[1] == (320, 392), 60, "the voice window")
        app.switch_to("main")
        minutes = app.local_storage("tovu.nudgeMin")
        line = f"대표님, 받은편지함 - Gmail {minutes}분째예요. 그만하고 메인 업무로 돌아가요."
        assert app.local_storage("tovu.nudgeLine") == line
        assert app.local_storage("tovu.nudgeApp") == "받은편지함 - Gmail"
        # "1" until the voice widget takes the hand-off, which sets "0".
        assert app.local_storage("tovu.nudgeMode") in ("1", "0")
        wait_until(lambda: any(m == {"role": "tovu", "text": line}
                               for c in json.loads(app.local_storage("tovu.chats")) for m in c["messages"]),
                   60, "the nudge line in the chat")


if __name__ == "__main__":
    main({
        "popup_path_with_spoken_nudges_off": popup_path_with_spoken_nudges_off,
        "voice_path_with_spoken_nudges_on": voice_path_with_spoken_nudges_on,
    })
