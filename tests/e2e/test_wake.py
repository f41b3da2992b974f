"""Waking from a sleep longer than the access token's life, on the real
program: signed in, a main task set, the main window closed to the tray,
real windows in front. The program and all its processes are stopped
(SIGSTOP) until the token it holds has run out, as in a machine sleep, and
then continued. Every timer of the coaching loop that fell due meanwhile
fires at once on waking, before the auth library's own 30-second tick: each
request must still reach the gateway with a valid token, and nothing may ask
the user to sign in again.

Twice: first with the user away (the judgement and small talk muted for
today, so the overdue digest is the one request on waking), then with the
user at work, switching windows while the program sleeps (the overdue
judgement and small talk, and the digest). So that the judgement and the
digest are due whenever the program wakes, the page's 120-second and
600-second intervals run every 10 seconds; the auth library's tick is left
as it is."""

import json
import os
import signal
import time

from harness import Backend, Desktop, Pelto, process_tree, main, sign_up, wait_until
from test_coaching import MAIN_TASK, bring_to_front, gateway_requests, stored_log
from test_session import backend_calls, refresh_grants, still_signed_in_from_the_tray
from test_tray_windows import mapped, program_pid, windows_of

LIFETIME = 120
SESSION_KEY = "sb-127-auth-token"

FAST_COACHING = """
if (!window.__fastCoaching) {
  window.__fastCoaching = true;
  const every = window.setInterval.bind(window);
  window.setInterval = (fn, ms, ...rest) => every(fn, ms === 120000 || ms === 600000 ? 10000 : ms, ...rest);
}"""

TODAY = """const d = new Date();
return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;"""

FAILURES = ("judge error:", "small_talk error:", "digest error:")


def token_expires_at(app: Pelto) -> int:
    """When the access token of the stored session runs out (Unix seconds)."""
    return json.loads(app.local_storage(SESSION_KEY))["expires_at"]


def sleep_past_the_token(desk: Desktop, app: Pelto, backend: Backend, pid: int, while_asleep=lambda: None) -> int:
    """Stops the program and every process below it until the token it holds
    has run out, calling WHILE_ASLEEP meanwhile, then continues them; the
    stand-in's request log then holds only what came after waking. Gives the
    number of backend log lines written before the program woke."""
    expires_at = token_expires_at(app)
    asleep = process_tree(pid)
    for p in asleep:
        os.kill(p, signal.SIGSTOP)
    try:
        wait_until(lambda: while_asleep() or time.time() > expires_at + 10, LIFETIME + 60,
                   "the held token to run out", interval=1)
        # Everything sent before the stop has long been answered.
        backend.request("DELETE", "/__test/requests")
        woke = len(backend_calls(desk))
    finally:
        for p in asleep:
            os.kill(p, signal.SIGCONT)
    print(f"woke {time.time() - expires_at:.0f} s after the held token ran out", flush=True)
    return woke


def after_waking(desk: Desktop, woke: int, log_from: int) -> tuple[list, list[str]]:
    """The gateway answers and the coaching failures since the program woke."""
    gateway = [c for c in backend_calls(desk)[woke:] if c[1] == "/functions/v1/gw"]
    failures = [line for line in desk.log_text()[log_from:].splitlines() if any(f in line for f in FAILURES)]
    return gateway, failures


def waking_after_a_sleep_past_the_token_life():
    with Desktop(tray=True) as desk, Backend(desk, ["--access-token-ttl", str(LIFETIME)]) as backend, \
            Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        pid = program_pid(desk)
        main_win = wait_until(lambda: windows_of(desk, pid), 60, "the main window")[0]
        today = app.execute(TODAY)
        store = {"tovu.mainTask": MAIN_TASK, "tovu.mainTasks": json.dumps([MAIN_TASK], ensure_ascii=False),
                 "tovu.onboarded": "1", "tovu.chatter": "1", "tovu.muteToday": today}
        app.execute("for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);", store)
        app.execute(FAST_COACHING)
        sign_up(app)
        app.wait_for_css("main.chatview")

        desk.close_with_alt_f4(main_win)
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide")
        work = [("사업계획서.docx - Code", "Code"), ("시장조사 메모 - Notes", "Notes"),
                ("매출 계획.xlsx - Sheets", "Sheets")]
        for title, cls in work:
            bring_to_front(desk, title, cls)
            wait_until(lambda: [(e["app"], e["title"]) for e in stored_log(app)[:1]] == [(cls, title)], 60,
                       f"the sample of {cls} in the day's log")
        wait_until(lambda: gateway_requests(backend, "digest_activity"), 60, "a digest before the sleep")

        # The user away: the digest is the request that fell due.
        log_from = len(desk.log_text())
        woke = sleep_past_the_token(desk, app, backend, pid)
        wait_until(lambda: gateway_requests(backend, "digest_activity") or any(after_waking(desk, woke, log_from)),
                   60, "the overdue digest on waking")
        gateway, failures = after_waking(desk, woke, log_from)
        assert not failures, f"away: failures {failures}\n{desk.log_text()[log_from:][-3000:]}"
        assert gateway and all(status == 200 for *_, status in gateway), f"away: gateway answers {gateway}"
        assert gateway_requests(backend, "digest_activity"), f"away: no digest, gateway answers {gateway}"

        # The user back at work: the judgement is on again, and a new window
        # in front starts the 30-second wait of small talk just before the sleep.
        desk.run(["xdotool", "mousemove_relative", "--", "1", "0"])
        app.execute("localStorage.removeItem('tovu.muteToday');")
        bring_to_front(desk, "회의록 - Docs", "Docs")
        wait_until(lambda: stored_log(app)[0]["app"] == "Docs", 60, "the sample of Docs in the day's log")
        windows = [desk.run(["xdotool", "search", "--onlyvisible", "--class", f"^{cls}$"]).stdout.split()[-1]
                   for _, cls in work]
        switches = [0]

        def keep_working():
            # Input, as the user's, keeps the watcher from reporting the user away.
            desk.run(["xdotool", "mousemove_relative", "--", str(1 - 2 * (switches[0] % 2)), "0"])
            desk.activate(windows[switches[0] % len(windows)])
            switches[0] += 1

        log_from = len(desk.log_text())
        woke = sleep_past_the_token(desk, app, backend, pid, keep_working)
        wait_until(lambda: (gateway_requests(backend, "judge_activity") and gateway_requests(backend, "small_talk"))
                   or after_waking(desk, woke, log_from)[1], 90, "the overdue judgement and small talk on waking")
        gateway, failures = after_waking(desk, woke, log_from)
        assert not failures, f"at work: failures {failures}\n{desk.log_text()[log_from:][-3000:]}"
        assert gateway and all(status == 200 for *_, status in gateway), f"at work: gateway answers {gateway}"
        grants = refresh_grants(backend_calls(desk)[woke:])
        print(f"{switches[0]} window switches while asleep; on waking {len(gateway)} gateway answers, "
              f"{len(grants)} refresh grants", flush=True)

        # Back from the tray: still signed in, and no sign-in toast.
        still_signed_in_from_the_tray(desk, app, main_win)


if __name__ == "__main__":
    main({
        "waking_after_a_sleep_past_the_token_life": waking_after_a_sleep_past_the_token_life,
    })
