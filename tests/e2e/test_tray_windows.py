"""The tray icon and its menu, the main window's close-to-hide (a minimize
without a tray), its resizing from the edges and what the edges leave to the
page (the title bar's buttons, presses already released), and the nudge and voice
windows with and without a compositor, on the real program under Xvfb with
openbox and an XEmbed tray host (trayer), driven by xdotool and
WebKitWebDriver."""

import subprocess

from harness import BINARY, Desktop, Pelto, click_for_real, main, wait_until

MENU = ["open", "report", "pause", "settings", "quit"]  # the items, top to bottom (the separator is skipped)


def xid(text: str) -> int:
    return int(text, 0)


def tray_icon(desk: Desktop) -> str:
    """The tray icon's window once the tray host has embedded it."""
    def embedded():
        for w in desk.run(["xdotool", "search", "--classname", "^tovu-tray$"], check=False).stdout.split():
            if "IsViewable" in desk.run(["xwininfo", "-id", w], check=False).stdout:
                return w
        return None
    return wait_until(embedded, 60, "the tray icon in the tray")


def click_tray(desk: Desktop, button: int) -> None:
    icon = tray_icon(desk)
    desk.run(["xdotool", "mousemove", "--window", icon, "16", "15", "click", str(button)])


def mapped(desk: Desktop, window: str) -> bool:
    return "IsViewable" in desk.run(["xwininfo", "-id", window], check=False).stdout


def choose(desk: Desktop, pid: int, item: str) -> None:
    """Opens the tray menu with a right click and chooses ITEM by keyboard."""
    click_tray(desk, 3)
    wait_until(lambda: desk.popup_menus(pid), 60, "the tray menu")
    downs = ["Down"] * (MENU.index(item) + 1)
    desk.run(["xdotool", "key", "--delay", "50", *downs, "Return"])
    wait_until(lambda: not desk.popup_menus(pid), 60, "the tray menu to close")


def program_pid(desk: Desktop) -> int:
    return desk.window_pid(tray_icon(desk))


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def windows_of(desk: Desktop, pid: int) -> list[str]:
    """The program's visible windows titled "PELTO"."""
    return desk.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^PELTO$"],
                    check=False).stdout.split()


def active_window(desk: Desktop) -> int | None:
    out = desk.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
    return int(out) if out else None


def voice_windows(desk: Desktop, pid: int) -> list[str]:
    """The program's visible windows of the voice widget's size."""
    return [w for w in windows_of(desk, pid) if desk.geometry(w)[1] == (320, 392)]


def events(app: Pelto) -> list:
    """The tray's and the voice window's events the current page received
    (the watcher's active-window events come and go with the focus)."""
    return [e for e in app.events() if e[0] in ("tray-nav", "tray-pause", "voice-submit")]


def tray_menu_and_icon_drive_the_main_window():
    with Desktop(tray=True) as desk, Pelto(desk) as app:
        app.switch_to("main")
        pid = program_pid(desk)
        main_win = wait_until(lambda: windows_of(desk, pid), 60, "the main window")[0]
        app.execute("window.__trayMarker = 42;")
        app.record_events()

        # Closing the main window hides it; the program and its icon stay.
        desk.close_with_alt_f4(main_win)
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide")
        assert alive(pid)
        assert mapped(desk, tray_icon(desk))

        # Pause tells the page and leaves the hidden window hidden: a window
        # that the program opens after it is mapped after anything the pause
        # could have shown.
        choose(desk, pid, "pause")
        wait_until(lambda: events(app) == [["tray-pause", None]], 60, "tray-pause")
        app.invoke("toggle_voice")
        wait_until(lambda: voice_windows(desk, pid), 60, "the voice window opened after the pause")
        assert not mapped(desk, main_win)
        app.invoke("close_voice")
        wait_until(lambda: not voice_windows(desk, pid), 60, "the voice window closed")

        # A left click brings the window back with its page as it was, and
        # sends no event.
        click_tray(desk, 1)
        wait_until(lambda: mapped(desk, main_win), 60, "the main window to show")
        wait_until(lambda: active_window(desk) == xid(main_win), 60, "the main window to take the focus")
        assert app.execute("return window.__trayMarker;") == 42
        assert events(app) == [["tray-pause", None]], events(app)

        # The page's own window.close() is a close request like any other:
        # the window hides and the tray still reaches it. Pause, then
        # "오늘 보기" on the hidden window shows it and navigates.
        app.execute("window.close();")
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide on window.close()")
        choose(desk, pid, "pause")
        wait_until(lambda: events(app) == [["tray-pause", None]] * 2, 60, "tray-pause after window.close()")
        choose(desk, pid, "report")
        wait_until(lambda: mapped(desk, main_win), 60, "the main window to show")
        wait_until(lambda: events(app)[-1:] == [["tray-nav", "report"]], 60, "tray-nav report")
        # The page is not left half-closed: it still has its local storage.
        assert app.execute("localStorage.setItem('x', '1'); return [window.closed, localStorage.getItem('x')];") \
            == [False, "1"]

        choose(desk, pid, "settings")
        wait_until(lambda: events(app)[-1:] == [["tray-nav", "settings"]], 60, "tray-nav settings")

        # "PELTO 열기" shows without navigating (closed with the title bar's button).
        app.click(".titlebar-close")
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide")
        choose(desk, pid, "open")
        wait_until(lambda: mapped(desk, main_win), 60, "the main window to show")
        assert app.execute("return window.__trayMarker;") == 42

        # A minimized main window comes back on a left click.
        desk.run(["xdotool", "windowminimize", "--sync", main_win])
        assert not mapped(desk, main_win)
        click_tray(desk, 1)
        wait_until(lambda: mapped(desk, main_win), 60, "the minimized window to come back")

        assert events(app) == [["tray-pause", None], ["tray-pause", None], ["tray-nav", "report"],
                               ["tray-nav", "settings"]], events(app)
        assert alive(pid)


def quit_from_the_tray_exits_with_0():
    with Desktop(tray=True) as desk:
        proc = desk.spawn([str(BINARY)], stdout=open(desk.tmp / "pelto.log", "w"), stderr=subprocess.STDOUT)
        assert program_pid(desk) == proc.pid
        main_win = wait_until(lambda: windows_of(desk, proc.pid), 60, "the main window")[0]
        # Hidden or not, quit ends the process.
        desk.close_with_alt_f4(main_win)
        wait_until(lambda: not mapped(desk, main_win), 60, "the main window to hide")
        assert proc.poll() is None
        choose(desk, proc.pid, "quit")
        assert proc.wait(30) == 0, (desk.tmp / "pelto.log").read_text()


def iconic(desk: Desktop, window: str) -> bool:
    return "Iconic" in desk.run(["xprop", "-id", window, "WM_STATE"], check=False).stdout


def closing_minimizes_without_a_tray(desk: Desktop, app: Pelto, main_win: str) -> None:
    """Without a tray to bring it back, every close request minimizes the
    main window, which stays reachable from the task bar."""
    app.execute("window.__closeMarker = 7;")
    for how, close in (("Alt+F4", lambda: desk.close_with_alt_f4(main_win)),
                       ("window.close()", lambda: app.execute("window.close();")),
                       # A real click: WebDriver's own click can wait for ever
                       # on a page whose window it minimized.
                       ("the title bar", lambda: click_for_real(desk, app, main_win, ".titlebar-close", 6))):
        close()
        wait_until(lambda: iconic(desk, main_win), 60, f"the main window minimized by {how}")
        desk.run(["xdotool", "windowactivate", "--sync", main_win])
        wait_until(lambda: mapped(desk, main_win) and not iconic(desk, main_win), 60, "the main window back")
        assert app.execute("localStorage.setItem('x', arguments[0]); return [window.__closeMarker, localStorage.getItem('x')];",
                           how) == [7, how]


def drag(desk: Desktop, start: tuple[int, int], end: tuple[int, int], window: str, want) -> None:
    """Presses the left button at START, moves to END and releases once the
    window's geometry is WANT. Until the window manager has taken the drag
    over, the pointer keeps moving so that it sees motion."""
    before = desk.geometry(window)
    desk.run(["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"])
    try:
        def resized():
            now = desk.geometry(window)
            if now == before:
                desk.run(["xdotool", "mousemove", str((start[0] + end[0]) // 2), str((start[1] + end[1]) // 2),
                          "mousemove", str(end[0]), str(end[1])])
            return now == want
        wait_until(resized, 60, f"the window to become {want} (now {desk.geometry(window)})")
    finally:
        desk.run(["xdotool", "mouseup", "1"])


def resizing_from_edges_and_corners(desk: Desktop, main_win: str) -> None:
    """The frameless main window resizes from the page's edge and corner
    zones, never below 760 × 560."""
    desk.run(["xdotool", "windowmove", "--sync", main_win, "200", "150"])
    wait_until(lambda: desk.geometry(main_win) == ((200, 150), (980, 680)), 60, "the main window at (200, 150)")
    # (point in the window relative to its corner, pointer movement, geometry afterwards)
    cases = [
        ("bottom-right corner", (-2, -2), (100, 50), ((200, 150), (1080, 730))),
        ("left edge", (2, 300), (-60, 0), ((140, 150), (1140, 730))),
        ("top edge", (500, 1), (0, 40), ((140, 190), (1140, 690))),
        ("top-left corner below the minimum", (2, 2), (900, 900), ((520, 320), (760, 560))),
    ]
    for name, (px, py), (dx, dy), want in cases:
        (x, y), (w, h) = desk.geometry(main_win)
        sx, sy = x + (px if px >= 0 else w + px), y + (py if py >= 0 else h + py)
        drag(desk, (sx, sy), (sx + dx, sy + dy), main_win, want)


# Records the mouse events the page receives, in page pixels (the sign-in
# page has no zoom); clears the record.
MOUSE_LOG = """if (!window.__mice) {
    window.__mice = [];
    for (const t of ['mousedown', 'mouseup', 'mousemove'])
      window.addEventListener(t, e => window.__mice.push([e.type, e.clientX, e.clientY]), true);
  }
  window.__mice.length = 0;"""


def page_saw(app: Pelto, kind: str, x: int, y: int) -> bool:
    return [kind, x, y] in app.execute("return window.__mice;")


def back_from_the_task_bar(desk: Desktop, main_win: str) -> None:
    desk.run(["xdotool", "windowactivate", "--sync", main_win])
    wait_until(lambda: mapped(desk, main_win) and not iconic(desk, main_win), 60, "the main window back")


def close_button_closes_at_the_window_corner(desk: Desktop, app: Pelto, main_win: str) -> None:
    """The title bar's close button takes a real click up to the window's
    outer pixels, maximized (where the pointer is flung to the screen's
    corner) and not, like any other click: no resize edge keeps it."""
    maximized = ((0, 0), (desk.width, desk.height))
    for point in [(desk.width - 1, 0), (desk.width - 1, 19)]:
        app.invoke("plugin:window|maximize")
        wait_until(lambda: desk.geometry(main_win) == maximized, 60, "the main window maximized")
        desk.run(["xdotool", "mousemove", *map(str, point), "click", "1"])
        wait_until(lambda: iconic(desk, main_win), 30, f"the maximized window closed by a click at {point}")
        back_from_the_task_bar(desk, main_win)
    app.invoke("plugin:window|unmaximize")
    desk.run(["xdotool", "windowmove", "--sync", main_win, "200", "150"])
    wait_until(lambda: desk.geometry(main_win) == ((200, 150), (980, 680)), 60, "the main window at (200, 150)")
    # The window's top-right pixel, its right edge and its top edge, all on the close button.
    for px, py in [(979, 0), (979, 16), (979, 3), (960, 0), (950, 2)]:
        desk.run(["xdotool", "mousemove", str(200 + px), str(150 + py), "click", "1"])
        wait_until(lambda: iconic(desk, main_win), 30, f"the main window closed by a click at ({px}, {py}) in it")
        back_from_the_task_bar(desk, main_win)
        assert desk.geometry(main_win) == ((200, 150), (980, 680)), desk.geometry(main_win)


# (what, point clicked in the window, the page's call after the release, pointer movement)
RELEASED_PRESSES = [
    ("a click on the right edge", (978, 300), None, (-200, 0)),
    ("a click on the bottom-right corner", (978, 678), None, (-150, -100)),
    ("start_dragging after a click", (500, 300), ("plugin:window|start_dragging", {}), (-280, -130)),
    ("start_resize_dragging after a click", (500, 300),
     ("plugin:window|start_resize_dragging", {"direction": "SouthEast"}), (-200, -100)),
    ("start_dragging after the pointer only moved", None, ("plugin:window|start_dragging", {}), (150, 90)),
]


def released_presses_drag_nothing(desk: Desktop, app: Pelto, main_win: str) -> None:
    """A move or resize starts only while the button of its press is down:
    a click (press and release at once) on the edge, or a page asking to
    drag after the button was released, leaves the window where it is and
    the pointer free."""
    desk.run(["xdotool", "windowmove", "--sync", main_win, "200", "150"])
    home = ((200, 150), (980, 680))
    wait_until(lambda: desk.geometry(main_win) == home, 60, "the main window at (200, 150)")
    for what, point, call, (dx, dy) in RELEASED_PRESSES:
        app.execute(MOUSE_LOG)
        if point:
            x, y = 200 + point[0], 150 + point[1]
            desk.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
            wait_until(lambda: page_saw(app, "mouseup", *point), 30, f"the page to see the release of {what}")
        else:
            x, y = 200 + 600, 150 + 400
            desk.run(["xdotool", "mousemove", str(x), str(y)])
            wait_until(lambda: page_saw(app, "mousemove", 600, 400), 30, f"the page to see the pointer for {what}")
        # Answered after the page's own calls of the press: they are done.
        if call:
            assert app.invoke(*call) == {"ok": True, "value": None}, what
        assert app.invoke("get_active_window")["ok"], what
        desk.run(["xdotool", "mousemove", str(x + dx), str(y + dy)])
        # The page sees the pointer again unless a drag holds it.
        seen = lambda: page_saw(app, "mousemove", x + dx - 200, y + dy - 150) or desk.geometry(main_win) != home  # noqa: E731
        wait_until(seen, 30, f"the pointer moved after {what}")
        assert desk.geometry(main_win) == home, (what, desk.geometry(main_win))


def main_window_edges_leave_clicks_alone():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        main_win = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
        close_button_closes_at_the_window_corner(desk, app, main_win)
        released_presses_drag_nothing(desk, app, main_win)
        # A press held on the title bar still moves the window.
        drag(desk, (200 + 300, 150 + 15), (200 + 400, 150 + 65), main_win, ((300, 200), (980, 680)))


# Points of the nudge window (360 × 240) around its card, which sits at the
# bottom with a 16 px margin and 14 px corners, and one in the card's own
# bottom padding.
AROUND_THE_CARD = [(3, 3), (356, 3), (180, 8), (17, 223), (342, 223)]
IN_THE_CARD = (180, 218)


def around_the_card(desk: Desktop, window: str) -> tuple[list[tuple[int, int, int]], tuple[int, int, int]]:
    """The colours around the nudge card and the card's own colour."""
    (x, y), _ = desk.geometry(window)
    colours = desk.pixels([(x + px, y + py) for px, py in AROUND_THE_CARD + [IN_THE_CARD]])
    return colours[:-1], colours[-1]


def nudge_and_voice_windows():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        main_win = wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]
        pid = desk.window_pid(main_win)
        closing_minimizes_without_a_tray(desk, app, main_win)
        resizing_from_edges_and_corners(desk, main_win)
        # The nudge page closes itself after a while; keep it open for the test.
        app.execute("localStorage.setItem('tovu.nudgeSec', '600');")

        # The user works in another application.
        desk.spawn(["xmessage", "-name", "work", "-title", "work", "working"])
        work = wait_until(lambda: desk.windows_named("work"), 60, "the user's application")[0]
        desk.run(["xdotool", "windowactivate", "--sync", work])
        wait_until(lambda: active_window(desk) == xid(work), 60, "the user's application to have the focus")

        # show_nudge twice: one window, bottom right, the focus stays.
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        others = lambda: [w for w in windows_of(desk, pid) if w != main_win]  # noqa: E731
        nudge = wait_until(lambda: others(), 60, "the nudge window")
        assert len(nudge) == 1, nudge
        nudge = nudge[0]
        wait_until(lambda: desk.geometry(nudge) == ((1540, 780), (360, 240)), 20,
                   f"the nudge window at the bottom right (now {desk.geometry(nudge)})")
        assert active_window(desk) == xid(work), active_window(desk)
        # Without a compositor the window cannot be transparent: around the
        # card it shows the card's own colour, not a dark box.
        def card_coloured():
            around, card = around_the_card(desk, nudge)
            return card != (0, 0, 0) and around == [card] * len(around)
        wait_until(card_coloured, 60, f"the nudge window in its card's colour (now {around_the_card(desk, nudge)})")
        state = desk.run(["xprop", "-id", nudge, "_NET_WM_STATE"]).stdout
        for atom in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"):
            assert atom in state, state
        # It takes the focus when the user clicks into it (it has a text field).
        hints = desk.run(["xprop", "-id", nudge, "WM_HINTS"]).stdout
        assert "input focus: True" in hints, hints
        app.switch_to("nudge")
        app.switch_to("main")
        assert len(others()) == 1, others()

        assert app.invoke("close_nudge") == {"ok": True, "value": None}
        wait_until(lambda: not others(), 60, "the nudge window to close")
        assert app.invoke("close_nudge") == {"ok": True, "value": None}

        # toggle_voice opens the voice widget, which takes the focus.
        assert app.invoke("toggle_voice") == {"ok": True, "value": None}
        voice = wait_until(lambda: others(), 60, "the voice window")[0]
        wait_until(lambda: desk.geometry(voice) == ((1580, 628), (320, 392)), 20,
                   f"the voice window at the bottom right (now {desk.geometry(voice)})")
        wait_until(lambda: active_window(desk) == xid(voice), 60, "the voice window to take the focus")

        # With the voice window open it asks every window to submit.
        app.record_events()
        app.switch_to("voice")
        app.record_events()
        app.switch_to("main")
        assert app.invoke("toggle_voice") == {"ok": True, "value": None}
        wait_until(lambda: events(app) == [["voice-submit", None]], 60, "voice-submit in the main window")
        app.switch_to("voice")
        wait_until(lambda: events(app) == [["voice-submit", None]], 60, "voice-submit in the voice window")
        assert others() == [voice]

        app.switch_to("main")
        assert app.invoke("close_voice") == {"ok": True, "value": None}
        wait_until(lambda: not others(), 60, "the voice window to close")
        assert not app.has_window("voice")
        assert app.invoke("close_voice") == {"ok": True, "value": None}

        # A compositor starting later: the open nudge window's page goes back
        # to transparency (the windows keep their transparent visual).
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        nudge = wait_until(lambda: others(), 60, "the nudge window")[0]
        wait_until(card_coloured, 60, "the nudge window in its card's colour")
        app.switch_to("nudge")
        opaque = "return document.documentElement.hasAttribute('data-pelto-opaque-window');"
        assert app.execute(opaque) is True
        desk.spawn(["xcompmgr"])
        wait_until(lambda: app.execute(opaque) is False, 60, "the page told that the screen is composited")


if __name__ == "__main__":
    main({
        "tray_menu_and_icon_drive_the_main_window": tray_menu_and_icon_drive_the_main_window,
        "quit_from_the_tray_exits_with_0": quit_from_the_tray_exits_with_0,
        "nudge_and_voice_windows": nudge_and_voice_windows,
        "main_window_edges_leave_clicks_alone": main_window_edges_leave_clicks_alone,
    })
