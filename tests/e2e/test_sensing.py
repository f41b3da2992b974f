"""Activity sensing in the real program: the watcher's `active-window`
events reach the page with the privacy filter applied, and the monitor and
foreground commands answer from the X server."""

import json
import time

from harness import BUILD_DIR, Desktop, Pelto, main, wait_until

PROBE = BUILD_DIR / "sensing" / "tests" / "sensing_probe_window"


def watcher_events_reach_the_page_filtered():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        app.record_events()
        desk.spawn([str(PROBE), "사업계획서 2026 초안 — me@example.com", "Editor"])
        want = ["active-window", {"app": "Editor", "title": "사업계획서 ••• 초안 — m•••@•••"}]
        wait_until(lambda: want in app.events(), 60, "the probe window's event")
        desk.spawn([str(PROBE), "비밀 대화 상대 010-1234-5678", "KakaoTalk"])
        wait_until(lambda: ["active-window", {"app": "민감 앱", "title": "수집 안 함"}] in app.events(), 60,
                   "the sensitive window's event")
        # The sensitive title is nowhere: not in an event, not in the log.
        assert "비밀 대화" not in json.dumps(app.events(), ensure_ascii=False)
        assert "비밀 대화" not in desk.log_text()
        got = app.invoke("get_active_window")
        assert got == {"ok": True, "value": {"app": "민감 앱", "title": "수집 안 함"}}, got

        # Unchanged foreground: one event, not one a second. The watcher takes
        # a sample every second and wakes at once when the window's title
        # changes; the sensitive window's title keeps changing (its sample stays
        # the same) until three seconds have passed since its event, time for at
        # least two more samples, each of which would have been sent again. No
        # event can show a sample that sent nothing, so the witness is the time.
        since = time.monotonic()
        window = wait_until(lambda: desk.run(["xdotool", "search", "--class", "^KakaoTalk$"], check=False)
                            .stdout.split(), 60, "the sensitive window")[0]
        retitles = iter(range(1_000_000))

        def retitled_for_three_seconds() -> bool:
            desk.run(["xdotool", "set_window", "--name", f"chat {next(retitles)}", window])
            return time.monotonic() - since >= 3.0
        wait_until(retitled_for_three_seconds, 60, "three seconds of title changes", interval=0.2)
        sensitive = [e for e in app.events() if e == ["active-window", {"app": "민감 앱", "title": "수집 안 함"}]]
        assert len(sensitive) == 1, app.events()


def monitors_are_listed():
    with Desktop(width=1600, height=900) as desk, Pelto(desk) as app:
        app.switch_to("main")
        # The reply text as the page receives it (key order included).
        raw = app.execute_async("""const done = arguments[0];
            window.webkit.messageHandlers.pelto.postMessage(JSON.stringify({cmd: "list_monitors", args: {}}))
              .then(done, e => done(String(e)));""")
        reply = json.loads(raw)
        assert reply["ok"], reply
        mons = reply["value"]
        assert len(mons) == 1, mons
        assert list(mons[0].keys()) == ["index", "name", "is_primary", "x", "y", "width", "height"], raw
        assert (mons[0]["index"], mons[0]["x"], mons[0]["y"], mons[0]["width"], mons[0]["height"]) == \
            (0, 0, 0, 1600, 900), mons


if __name__ == "__main__":
    main({
        "watcher_events_reach_the_page_filtered": watcher_events_reach_the_page_filtered,
        "monitors_are_listed": monitors_are_listed,
    })
