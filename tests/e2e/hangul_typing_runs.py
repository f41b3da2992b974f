"""Types a Hangul line with real key presses (xdotool type) into a text field
many times and counts the runs where the field ends up with something else.

    dbus-run-session -- python3 hangul_typing_runs.py TARGET RUNS [--load] [--mapped] [--delay MS]

(with PELTO_BUILD_DIR and PELTO_BACKEND_URL set as for the e2e tests).

TARGET: chat (the chat input), onboarding (the main-task field of the
onboarding), plain (a plain textarea in a bare WebKitGTK window, no page
code), program-plain (a plain textarea in place of the page in the program).
--load keeps two busy processes per core running meanwhile.

xdotool types a character that the keyboard map lacks by binding it to a
spare key code for just that press and unbinding it after; a program that
reads the map late sees the key unbound ("Unidentified", the character lost)
or bound to the next character (a wrong or doubled one). --mapped binds the
line's characters to spare key codes before typing, so no binding changes
while it types.

Each wrong run is printed with what the field received: whether its value is
exactly the keys that reached the page, in order, each inserted at the end
(then the key presses went wrong before the page), and the events it saw."""

import argparse
import json
import os
import subprocess
import sys
import time

from harness import BUILD_DIR, Backend, Desktop, Pelto, sign_up, sign_up_and_onboard, wait_until

TEXT = "Q3 사업계획서 작성"

RECORD = """
const el = document.querySelector(arguments[0]);
window.__typed = [];
if (el.__recorded) return;
el.__recorded = true;
for (const type of ['keydown', 'keyup', 'beforeinput', 'input', 'compositionstart', 'compositionupdate',
                    'compositionend', 'selectionchange']) {
  (type === 'selectionchange' ? document : el).addEventListener(type, (e) => {
    window.__typed.push([performance.now().toFixed(1), type, e.key ?? e.data ?? null, e.inputType ?? null,
                         e.isComposing ?? null, el.value, el.selectionStart]);
  }, true);
}
"""


def settle(app, css: str) -> str:
    """The field's value once it has stopped changing (xdotool has returned by then)."""
    last, since = None, time.monotonic()
    while True:
        v = app.execute("return document.querySelector(arguments[0]).value;", css)
        if v != last:
            last, since = v, time.monotonic()
        elif v == TEXT or time.monotonic() - since > 3:
            return v
        time.sleep(0.1)


def as_received(value: str, events: list) -> bool:
    """VALUE is the keys that reached the page, in order, each inserted at the end."""
    keys = "".join(e[2] for e in events if e[1] == "keydown" and e[2] not in ("Unidentified", "Shift"))
    at_end = all(e[6] == len(e[5]) for e in events if e[1] == "input")
    return value == keys and at_end


def bind_characters(desk: Desktop) -> None:
    spare = [line.split()[1] for line in desk.run(["xmodmap", "-pke"]).stdout.splitlines()
             if line.split("=")[1].strip() == ""]
    chars = sorted({c for c in TEXT if ord(c) > 127})
    desk.run(["xmodmap", *sum((["-e", f"keycode {k} = U{ord(c):04X}"] for k, c in zip(spare, chars)), [])])


def main() -> int:
    p = argparse.ArgumentParser()
    p.add_argument("target", choices=["chat", "onboarding", "plain", "program-plain"])
    p.add_argument("runs", type=int)
    p.add_argument("--load", action="store_true")
    p.add_argument("--mapped", action="store_true")
    p.add_argument("--delay", type=int, default=60)
    a = p.parse_args()

    busy: list[subprocess.Popen] = []
    wrong = received = 0
    with Desktop() as desk:
        backend = Backend(desk) if a.target in ("chat", "onboarding") else None
        if backend:
            backend.__enter__()
        binary = BUILD_DIR / "bin" / ("pelto_bare_webview" if a.target == "plain" else "pelto")
        try:
            with Pelto(desk, binary=binary) as app:
                app.switch_to("main")
                if a.target == "chat":
                    sign_up_and_onboard(app)
                    css = "textarea.chat-input"
                elif a.target == "onboarding":
                    sign_up(app)
                    app.click(".ob-card .btn-primary")
                    css = ".ob-input"
                else:
                    app.wait_for_css("#root")
                    app.execute("document.open(); document.write('<!doctype html><textarea id=plain rows=2 "
                                "cols=40></textarea>'); document.close();")
                    css = "#plain"
                app.wait_for_css(css)
                window = wait_until(lambda: desk.windows_named("PELTO"), 60, "the window")[0]
                if a.mapped:
                    bind_characters(desk)
                if a.load:
                    for _ in range(2 * (os.cpu_count() or 1)):
                        busy.append(subprocess.Popen(["yes"], stdout=subprocess.DEVNULL))
                for run in range(1, a.runs + 1):
                    desk.activate(window, 60, "the window in front")
                    app.execute("document.querySelector(arguments[0]).focus();", css)
                    desk.run(["xdotool", "key", "--delay", "40", "ctrl+a", "BackSpace"])
                    wait_until(lambda: app.execute("return document.querySelector(arguments[0]).value;", css) == "",
                               30, "the field empty")
                    app.execute(RECORD, css)
                    desk.run(["xdotool", "type", "--delay", str(a.delay), TEXT])
                    got = settle(app, css)
                    if got != TEXT:
                        wrong += 1
                        events = app.execute("return window.__typed;")
                        kept = as_received(got, events)
                        received += kept
                        print(f"run {run}: {got!r} ({'as received' if kept else 'NOT as received'})", flush=True)
                        print("  events: " + json.dumps(events, ensure_ascii=False), flush=True)
        finally:
            for q in busy:
                q.terminate()
                q.wait()
            if backend:
                backend.__exit__(None, None, None)
    print(f"{a.target} load={a.load} mapped={a.mapped} delay={a.delay}: {wrong} wrong of {a.runs}, "
          f"{received} of them as received", flush=True)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
