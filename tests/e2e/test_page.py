"""The page in the real program against the stand-in backend: sign-up and
sign-in, the native token following the session, onboarding to the chat
view, tasks surviving a reload, the nudge and voice views, the sign-in form's
own validation, the window's layout at every text size (no page scroll,
real clicks at the right edge), and scroll bars, text selections and the
resize cursor at the window's edges with a real mouse."""

import itertools
import json
from typing import Callable

from harness import Backend, Desktop, Pelto, click_for_real, main, onboard, sign_up, sign_up_and_onboard, wait_until

LOGIN_NEEDED = "로그인이 필요해요 (인증 토큰 없음)"


def token_passes(app) -> bool:
    # A model command whose arguments pass: with a token it goes on to the
    # gateway (answered offline), without one it asks for a login.
    got = app.invoke("extract_tasks", {"message": "안녕"})
    return got.get("error") != LOGIN_NEEDED


def sign_up_onboard_reload_sign_out_sign_in():
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        assert not token_passes(app)
        sign_up(app, "new@example.com", "secret12")
        wait_until(lambda: token_passes(app), 60, "the native token after sign-up")

        onboard(app, "Q3 사업계획서")
        wait_until(lambda: json.loads(app.local_storage("tovu.mainTasks") or "[]") == ["Q3 사업계획서"], 60,
                   "the main task stored")
        app.execute("location.reload()")
        app.wait_for_css("main.chatview")
        assert json.loads(app.local_storage("tovu.mainTasks")) == ["Q3 사업계획서"]
        assert "Q3 사업계획서" in app.text(".side-main")

        # A failed login check raises the toast; its button signs out.
        app.execute("window.dispatchEvent(new CustomEvent('pelto-auth-needed'))")
        app.wait_for_css(".auth-toast")
        assert "로그인 인증이 필요해요 — 다시 로그인 해주세요" in app.text(".auth-toast")
        app.click(".auth-toast-login")
        app.wait_for_css(".login")
        wait_until(lambda: app.invoke("extract_tasks", {"message": "x"}) == {"ok": False, "error": LOGIN_NEEDED},
                   60, "the token to be emptied")

        # Wrong password, then the right one.
        app.type('input[type="email"]', "new@example.com")
        app.type('input[type="password"]', "wrong-password")
        app.click(".login-submit")
        wait_until(lambda: "이메일 또는 비밀번호가 맞지 않아요" in app.text(".login"), 60, "the wrong-password text")
        app.s("POST", f"/element/{app.wait_for_css('input[type=password]')}/clear", {})
        app.type('input[type="password"]', "secret12")
        app.click(".login-submit")
        app.wait_for_css("main.chatview")
        wait_until(lambda: token_passes(app), 60, "the native token after sign-in")
        assert "펠토 웹뷰 로딩됨 — 콘솔 로그 파일 기록 시작" in desk.log_text()


def nudge_and_voice_views_load_on_a_transparent_body():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        # The popup closes itself after tovu.nudgeSec seconds (6 by default),
        # which a loaded machine can spend on the first view's checks alone.
        app.execute("localStorage.setItem('tovu.nudgeSec', '3600');")
        assert app.invoke("toggle_voice") == {"ok": True, "value": None}
        assert app.invoke("show_nudge") == {"ok": True, "value": None}
        for label in ("voice", "nudge"):
            app.switch_to(label)
            # The test screen has no compositor, so the page is told to fill
            # the window; on a composited screen its body is transparent.
            body = app.execute("""const root = document.documentElement;
                const opaque = root.hasAttribute('data-pelto-opaque-window');
                root.removeAttribute('data-pelto-opaque-window');
                const composited = getComputedStyle(document.body).backgroundColor;
                root.toggleAttribute('data-pelto-opaque-window', opaque);
                return [document.body.className, composited, opaque,
                        document.querySelector('.titlebar') === null, document.querySelector('.login') === null];""")
            assert body[0] == "nudge-mode", body
            assert body[1] in ("rgba(0, 0, 0, 0)", "transparent"), body
            assert body[2] and body[3] and body[4], body


# The page's scroll sizes and the view's bottom edge in window pixels
# (bounding boxes under CSS zoom come in zoomed pixels).
LAYOUT = """
const doc = document.scrollingElement;
const root = document.documentElement;
const zoom = Number(getComputedStyle(root).zoom) || 1;
const views = document.querySelectorAll('main.helm, .peltograph, .login');
const box = views.length === 1 ? views[0].getBoundingClientRect() : null;
return {scroll: [doc.scrollWidth, doc.scrollHeight], client: [doc.clientWidth, doc.clientHeight],
        window: [innerWidth, innerHeight], views: views.length, zoom,
        bottom: box && box.bottom * zoom, right: box && box.right * zoom};
"""


def assert_fills_window(app: Pelto, where: str) -> None:
    """The document does not scroll and the one view shown ends at the window's bottom and right edges."""
    got = app.execute(LAYOUT)
    assert got["views"] == 1, (where, got)
    assert got["scroll"] == got["client"] == got["window"], (where, got)
    assert abs(got["bottom"] - got["window"][1]) < 1 and abs(got["right"] - got["window"][0]) < 1, (where, got)


def main_window(desk: Desktop) -> str:
    return wait_until(lambda: desk.windows_named("PELTO"), 60, "the main window")[0]


def real_click(desk: Desktop, app: Pelto, css: str, from_right: float) -> None:
    x = click_for_real(desk, app, main_window(desk), css, from_right)
    assert x >= 950, (css, x)  # the right-most pixels of the 980 px window


def click_text(app: Pelto, css: str, text: str) -> None:
    """Clicks the first element matching CSS whose text is TEXT."""
    app.execute("[...document.querySelectorAll(arguments[0])].find(b => b.textContent.trim() === arguments[1]).click();",
                css, text)


def blocked_submits_say_why(app: Pelto) -> None:
    """The webview shows no validation bubble: when the form's own validation
    blocks a submit, the field's own message shows in the message line and the
    field takes the focus; nothing is sent."""
    state = """const f = document.querySelector(arguments[0]);
        const line = document.querySelector('.login-message');
        return [f.validationMessage, line ? line.textContent : '', document.activeElement === f,
                document.querySelector('.login-submit').textContent];"""
    cases = [
        ("empty e-mail", "", "secret12", 'input[type="email"]'),
        ("malformed e-mail", "founder", "secret12", 'input[type="email"]'),
        ("five-character password", "founder@example.com", "12345", 'input[type="password"]'),
    ]
    for name, email, password, field in cases:
        for css, text in (('input[type="email"]', email), ('input[type="password"]', password)):
            app.s("POST", f"/element/{app.wait_for_css(css)}/clear", {})
            if text:
                app.type(css, text)
        app.click(".login-submit")
        got = wait_until(lambda: (lambda g: g if g[1] != "" else None)(app.execute(state, field)), 10,
                         f"the message for the {name}")
        assert got[0] != "" and got[1] == got[0] and got[2], (name, got)
        assert got[3] == "로그인", (name, got)  # nothing is being sent


# The other views, each opened from the chat view and left again: how to open
# it, the view, how to go back.
VIEWS = [
    ("task", ["[...document.querySelectorAll('.chat-header button')].find(b => b.textContent === '업무 전환').click()"],
     "main.taskview", ".task-cancel"),
    ("report", ["window.__PELTO_BRIDGE__.event('tray-nav', 'report')"], "main.reportview", ".view-back"),
    ("graph", ["document.querySelector('.account-btn').click()",
               "[...document.querySelectorAll('.account-menu button')].find(b => b.textContent.includes('내 지도')).click()"],
     ".peltograph", ".graph-header button"),
    ("settings", ["window.__PELTO_BRIDGE__.event('tray-nav', 'settings')"], "main.settingsview", ".view-back"),
]
SIZES = {"작게": "0.9", "보통": "1", "크게": "1.15"}


def open_settings(app: Pelto) -> None:
    app.execute("window.__PELTO_BRIDGE__.event('tray-nav', 'settings')")
    app.wait_for_css("main.settingsview")


def sign_in_form_and_a_window_that_never_scrolls():
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        assert_fills_window(app, "sign-in page at a fresh start")
        blocked_submits_say_why(app)
        # Nothing reached the accounts: that e-mail still signs up as a new user.
        app.click(".login-links button")  # 계정이 없어요 → 회원가입
        app.s("POST", f"/element/{app.wait_for_css('input[type=password]')}/clear", {})
        app.type('input[type="password"]', "secret12")
        app.click(".login-submit")
        app.wait_for_css("main.helm", 90)
        assert_fills_window(app, "onboarding")
        onboard(app)

        for size, scale in SIZES.items():
            open_settings(app)
            click_text(app, ".set-seg button", size)
            wait_until(lambda: app.local_storage("tovu.fontScale") == scale, 60, f"the text size {size}")
            app.execute("document.querySelector('.view-back').click();")
            app.wait_for_css("main.chatview")
            assert_fills_window(app, f"chat at {size}")
            for name, steps, view, back in VIEWS:
                for step in steps:  # a step whose element is not drawn yet fails and is tried again
                    wait_until(lambda: app.execute(step) is None, 60, f"to open {name}")
                app.wait_for_css(view)
                assert_fills_window(app, f"{name} at {size}")
                app.execute("document.querySelector(arguments[0]).click();", back)
                app.wait_for_css("main.chatview")

            # A real click on a to-do's "×" at the window's right edge deletes it.
            app.type("input[placeholder='+ 세부 업무 추가']", f"{size} 할 일\ue007")
            wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == 1, 60, "the to-do")
            real_click(desk, app, ".todo-delete", 6)
            wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == 0, 10,
                       f"the to-do deleted by a real click at {size}")

        # Signing out of a light, large window: the sign-in page looks as at a fresh start.
        open_settings(app)
        click_text(app, ".set-seg button", "크게")
        click_text(app, ".set-seg button", "라이트")
        assert app.execute("return document.documentElement.getAttribute('data-theme');") == "light"
        click_text(app, ".settings-tab", "계정")
        click_text(app, ".settings-body button", "로그아웃")
        app.wait_for_css(".login")
        look = app.execute("""const r = document.documentElement;
            return [r.getAttribute('data-theme'), getComputedStyle(r).zoom];""")
        assert look == [None, "1"], look
        assert_fills_window(app, "sign-in page after sign-out")

        # A real click on the right part of the title bar's close button hides the window
        # (the outer 4 px of the window are its resize border).
        window = main_window(desk)
        real_click(desk, app, ".titlebar-close", 6)
        wait_until(lambda: window not in desk.windows_named("PELTO"), 60, "the main window hidden by its close button")


# The to-do field against its scroll box and the "오늘의 업무" block below it,
# and what the window shows at its top and bottom, 2 px in, on the left and
# in the middle (the scroll bar is drawn over the list's right side);
# bounding boxes come in unzoomed pixels, points for elementFromPoint in
# zoomed ones.
TODO_FIELD = """const f = document.querySelector('.todo-add');
const box = document.querySelector('.side-scroll');
const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
const r = f.getBoundingClientRect();
const b = box.getBoundingClientRect();
const mid = (r.left + r.right) / 2;
const corners = [[r.left + 2, r.top + 2], [mid, r.top + 2], [r.left + 2, r.bottom - 2], [mid, r.bottom - 2]]
    .map(([x, y]) => document.elementFromPoint(x * zoom, y * zoom) === f);
return {field: [r.top, r.bottom], box: [b.top, b.bottom],
        below: document.querySelector('.side-main').getBoundingClientRect().top, corners,
        scrolled: box.scrollTop > 0, focused: document.activeElement === f};"""


def the_todo_field_stays_whole_while_to_dos_are_added():
    """At every text size, typing to-dos into "+ 세부 업무 추가" one after the
    other until the side panel's list scrolls to follow the field: after each one the
    field, still focused, shows whole inside the scrolling part, above the
    "오늘의 업무" block, with nothing over its top or bottom."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        for size, scale in SIZES.items():
            app.execute("localStorage.setItem('tovu.tasks', '[]');")
            open_settings(app)
            click_text(app, ".set-seg button", size)
            wait_until(lambda: app.local_storage("tovu.fontScale") == scale, 60, f"the text size {size}")
            app.execute("location.reload();")
            app.wait_for_css("main.chatview .todo-add")
            wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == 0, 60,
                       "no to-dos")
            # A real click into the field (clear of the scroll bar), then real keys.
            window = main_window(desk)
            desk.activate(window)
            click_for_real(desk, app, window, ".todo-add", 60)
            wait_until(lambda: app.execute("return document.activeElement.className;") == "todo-add", 30,
                       f"the to-do field focused by a click at {size}")
            after_scroll = 0
            for n in itertools.count(1):
                desk.run(["xdotool", "type", "--delay", "20", f"todo {n}"])
                desk.run(["xdotool", "key", "Return"])
                wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == n, 60,
                           f"to-do {n} at {size}")
                got = app.execute(TODO_FIELD)
                where = (size, f"after to-do {n}", got)
                assert got["focused"], where
                assert got["box"][0] <= got["field"][0] and got["field"][1] <= got["box"][1], where
                assert got["field"][1] <= got["below"] and all(got["corners"]), where
                # On until the list has scrolled to follow the field three times.
                after_scroll += got["scrolled"]
                if after_scroll == 3:
                    break
                assert n < 80, (size, "the list never scrolled", got)


# Records the mouse events the page receives, in page pixels (no zoom), with
# each one's click count (detail); clears the record.
MOUSE_LOG = """if (!window.__mice) {
    window.__mice = [];
    for (const t of ['mousedown', 'mouseup', 'mousemove'])
      window.addEventListener(t, e => window.__mice.push([e.type, e.clientX, e.clientY, e.detail]), true);
  }
  window.__mice.length = 0;"""


def greeting_presses(app: Pelto) -> list[list[int]]:
    """Two points in the greeting, 20 px or more apart on its first line: the
    left edges of its sixth and tenth characters, in window coordinates."""
    return app.execute("""const text = document.createTreeWalker(document.querySelector('.msg.tovu .bubble'),
            NodeFilter.SHOW_TEXT).nextNode();
        return [5, 9].map(i => {
          const r = document.createRange();
          r.setStart(text, i);
          r.setEnd(text, i + 1);
          const box = r.getBoundingClientRect();
          return [Math.round(box.left) + 1, Math.round((box.top + box.bottom) / 2)];
        });""")


def real_drag(desk: Desktop, app: Pelto, window: str, start: tuple[int, int], end: tuple[int, int]) -> int:
    """Presses the left button at START in WINDOW, moves to END over two
    steps and releases there, then moves the pointer away and waits until
    the page has seen that (so it has handled the drag and nothing holds the
    pointer). Gives the press's click count as the page saw it: a press soon
    after another one at the same place is a double or triple click."""
    (x, y), _ = desk.geometry(window)
    app.execute(MOUSE_LOG)
    sx, sy, ex, ey = x + start[0], y + start[1], x + end[0], y + end[1]
    desk.run(["xdotool", "mousemove", str(sx), str(sy), "mousedown", "1"])
    desk.run(["xdotool", "mousemove", str((sx + ex) // 2), str((sy + ey) // 2), "mousemove", str(ex), str(ey)])
    desk.run(["xdotool", "mouseup", "1"])
    desk.run(["xdotool", "mousemove", str(x + 400), str(y + 300)])
    mice = wait_until(lambda: (lambda m: m if any(e[:3] == ["mousemove", 400, 300] for e in m) else None)(
        app.execute("return window.__mice;")), 30, f"the page to see the pointer after a drag from {start} to {end}")
    return next((e[3] for e in mice if e[0] == "mousedown"), 0)


def held_drag(desk: Desktop, app: Pelto, window: str, start: tuple[int, int], end: tuple[int, int],
              done: Callable[[], bool], what: str) -> None:
    """Presses the left button at START in WINDOW and moves the pointer to
    END, again and again (whoever takes the press over, such as the window
    manager, sees motion), until DONE says WHAT has happened; then releases,
    moves the pointer away and waits until the page has seen that."""
    (x, y), _ = desk.geometry(window)
    sx, sy, ex, ey = x + start[0], y + start[1], x + end[0], y + end[1]
    desk.run(["xdotool", "mousemove", str(sx), str(sy), "mousedown", "1"])
    try:
        def moved() -> bool:
            if not done():
                desk.run(["xdotool", "mousemove", str((sx + ex) // 2), str((sy + ey) // 2), "mousemove", str(ex),
                          str(ey)])
            return done()
        wait_until(moved, 60, what)
    finally:
        desk.run(["xdotool", "mouseup", "1"])
    app.execute(MOUSE_LOG)
    desk.run(["xdotool", "mousemove", str(x + 400), str(y + 300)])
    wait_until(lambda: any(e[:3] == ["mousemove", 400, 300] for e in app.execute("return window.__mice;")), 30,
               f"the page to see the pointer after {what}")


# Where a selection ends: its direction from the press and the element of its focus.
SELECTION_END = """const s = getSelection();
if (!s.focusNode || s.isCollapsed) return null;
const forward = s.anchorNode === s.focusNode ? s.focusOffset > s.anchorOffset
    : Boolean(s.anchorNode.compareDocumentPosition(s.focusNode) & Node.DOCUMENT_POSITION_FOLLOWING);
let el = s.focusNode.nodeType === Node.ELEMENT_NODE ? s.focusNode : s.focusNode.parentElement;
const path = [];
for (; el && el !== document.body; el = el.parentElement)
  path.unshift(el.tagName.toLowerCase() + [...el.classList].map(c => '.' + c).join(''));
return [forward ? 'forward' : 'backward', path.join(' > ')];"""


def edges_leave_scroll_bars_and_selections_alone():
    """With a real mouse on the signed-in chat view: a text selection dragged
    from a chat message to the window's right, bottom or left edge ends
    where it ends a little further in, and the side panel's list, which lies
    on the right edge, scrolls the same from every pixel of its scroll bar;
    the window keeps its size."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        app.wait_for_css(".msg.tovu .bubble")
        window = main_window(desk)
        size = desk.geometry(window)
        w, h = size[1]
        # The presses: the left edges of the greeting's sixth and tenth
        # characters, on its first line. The drags take turns with them: two
        # presses in a row at one place make a double or triple click when
        # they come soon enough one after the other, and such a drag selects
        # whole words or paragraphs, so it ends elsewhere.
        presses = greeting_presses(app)
        (px, py), (qx, qy) = presses
        assert qy == py and qx - px >= 20, presses
        drags = itertools.count()
        clicks: list[int] = []  # each drag's click count
        # (edge, release point on the edge, release point further in)
        for edge, on_edge, inside in [("right", (w - 2, py), (w - 10, py)), ("bottom", (px, h - 2), (px, h - 10)),
                                      ("left", (1, py), (10, py))]:
            def selection_ends() -> list:
                ends = []
                for end in (inside, on_edge, inside):
                    app.execute("getSelection().removeAllRanges();")
                    clicks.append(real_drag(desk, app, window, presses[next(drags) % 2], end))
                    ends.append(app.execute(SELECTION_END))
                return ends
            # The side panel's activity list may change under the release
            # points between drags (a new sample arrives): the edge's drag
            # counts once the drags further in before and after it agree.
            ends = wait_until(lambda: (lambda e: e if e[0] == e[2] else None)(selection_ends()), 180,
                              f"two equal selections further in than the {edge} edge")
            assert set(clicks) == {1}, (edge, clicks)
            assert ends[0] is not None and ends[1] == ends[0], (edge, ends)
            assert desk.geometry(window) == size, (edge, desk.geometry(window))

        app.execute("""localStorage.setItem('tovu.tasks',
            JSON.stringify(Array.from({length: 40}, (_, i) => ({text: '할 일 ' + i, done: false}))));
            location.reload();""")
        app.wait_for_css("main.chatview")
        wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == 40, 60, "the to-dos")
        top = app.execute("return Math.round(document.querySelector('.side-scroll').getBoundingClientRect().top);")
        scrolled = {}
        for inset in (8, 2, 1):
            app.execute("document.querySelector('.side-scroll').scrollTop = 0;")
            real_drag(desk, app, window, (w - inset, top + 20), (w - inset, top + 60))
            scrolled[inset] = app.execute("return document.querySelector('.side-scroll').scrollTop;")
            assert desk.geometry(window) == size, (inset, desk.geometry(window))
        assert scrolled[8] > 0 and scrolled[2] == scrolled[8] and scrolled[1] == scrolled[8], scrolled


# The resize cursor the page shows ("ew", "nwse", …), if any.
PAGE_CURSOR = "return document.documentElement.getAttribute('data-pelto-resize-edge');"


def cursor_and_drag(desk: Desktop, app: Pelto, window: str, name: str, point: tuple[int, int],
                    scroller: str | None, cursor: str | None) -> None:
    """With the pointer resting at POINT in WINDOW, the page shows the resize
    cursor CURSOR (None: none) and so does the X server (none: no resize
    cursor at all); then a real press there dragged down and right resizes
    the window when CURSOR is one, and otherwise leaves it as it is, and
    scrolls SCROLLER when that is given (the press was its scroll bar's)."""
    (x, y), _ = desk.geometry(window)
    app.execute(MOUSE_LOG)
    desk.run(["xdotool", "mousemove", str(x + point[0]), str(y + point[1])])
    wait_until(lambda: any(e[0] == "mousemove" for e in app.execute("return window.__mice;")), 30,
               f"the page to see the pointer at {name}")
    last: list = []

    def shown() -> bool:
        last[:] = [app.execute(PAGE_CURSOR), desk.cursor_name()]
        on_screen = last[1] == f"{cursor}-resize" if cursor else "resize" not in last[1]
        return last[0] == cursor and on_screen
    try:
        wait_until(shown, 30, f"the cursor at {name}")
    except AssertionError:
        raise AssertionError((name, point, "page and X cursor", last, "wanted", cursor)) from None

    scroll_top = "return document.querySelector(arguments[0]).scrollTop;"
    if scroller:
        app.execute("document.querySelector(arguments[0]).scrollTop = 0;", scroller)
    before = desk.geometry(window)
    if cursor:
        done, what = (lambda: desk.geometry(window)[1] != before[1]), f"the window resized from {name}"
    else:
        done, what = (lambda: app.execute(scroll_top, scroller) > 0), f"{scroller} scrolled from {name}"
    held_drag(desk, app, window, point, (point[0] + 30, point[1] + 60), done, what)
    if not cursor:
        assert desk.geometry(window) == before, (name, point, before, desk.geometry(window))


def resize_cursor_only_where_a_press_resizes():
    """With a real mouse, where a scroll bar lies on the window's right edge
    (the side panel's list once it scrolls; the settings on 알림, and on 일반
    with large text), up to the bottom-right corner: the cursor shows no
    resize, and a press there drags the scroll bar. Where the edge is plain,
    both the page and the screen show the resize cursor and the same drag
    resizes the window."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        window = main_window(desk)
        app.execute("""localStorage.setItem('tovu.tasks',
            JSON.stringify(Array.from({length: 40}, (_, i) => ({text: '할 일 ' + i, done: false}))));
            location.reload();""")
        app.wait_for_css("main.chatview")
        wait_until(lambda: app.execute("return document.querySelectorAll('.todo').length;") == 40, 60, "the to-dos")
        (_, (w, h)) = desk.geometry(window)
        top = app.execute("return Math.round(document.querySelector('.side-scroll').getBoundingClientRect().top);")
        for name, point in [("the side list's right edge", (w - 1, top + 20)),
                            ("the side list's right edge further down", (w - 3, top + 200))]:
            cursor_and_drag(desk, app, window, name, point, ".side-scroll", None)

        scrolls = "const b = document.querySelector('.settings-body'); return b.scrollHeight > b.clientHeight;"
        open_settings(app)
        click_text(app, ".settings-tab", "알림")
        wait_until(lambda: app.execute(scrolls), 30, "the settings on 알림 to scroll")
        for name, point in [("the right edge on 알림", (w - 2, 300)),
                            ("the bottom-right corner on 알림", (w - 2, h - 2))]:
            cursor_and_drag(desk, app, window, name, point, ".settings-body", None)
        click_text(app, ".settings-tab", "일반")
        click_text(app, ".set-seg button", "크게")
        wait_until(lambda: app.local_storage("tovu.fontScale") == "1.15", 60, "the large text")
        wait_until(lambda: app.execute(scrolls), 30, "the settings on 일반 with large text to scroll")
        cursor_and_drag(desk, app, window, "the right edge on 일반 with large text", (w - 2, 300), ".settings-body",
                        None)
        click_text(app, ".set-seg button", "보통")
        wait_until(lambda: app.local_storage("tovu.fontScale") == "1", 60, "the usual text size")

        # Below the side list the edge is plain.
        app.execute("document.querySelector('.view-back').click();")
        app.wait_for_css("main.chatview")
        for name, at, cursor in [("the right edge beside the main tasks", (-2, -40), "ew"),
                                 ("the bottom-right corner beside the main tasks", (-2, -2), "nwse")]:
            (_, (w, h)) = desk.geometry(window)
            cursor_and_drag(desk, app, window, name, (w + at[0], h + at[1]), None, cursor)


def released_selection_drags_show_what_the_next_press_does():
    """With a real mouse: a text selection dragged from a chat message to the
    window's bottom edge or bottom-right corner and released there leaves,
    with the pointer resting where the button came up, the resize cursor on
    the page and on the screen at once, and a press right there resizes the
    window."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app)
        app.wait_for_css(".msg.tovu .bubble")
        window = main_window(desk)
        for turn, (name, cursor) in enumerate([("the bottom edge", "ns"), ("the bottom-right corner", "nwse")]):
            # The presses take turns at the left edges of the greeting's sixth and
            # tenth characters, so that none makes a double click with the one before.
            presses = greeting_presses(app)
            (x, y), (w, h) = desk.geometry(window)
            start = presses[turn % 2]
            end = (start[0], h - 2) if cursor == "ns" else (w - 2, h - 2)
            app.execute("getSelection().removeAllRanges();")
            app.execute(MOUSE_LOG)
            sx, sy, ex, ey = x + start[0], y + start[1], x + end[0], y + end[1]
            desk.run(["xdotool", "mousemove", str(sx), str(sy)])
            wait_until(lambda: any(e[0] == "mousemove" for e in app.execute("return window.__mice;")), 30,
                       f"the page to see the pointer over the greeting before the drag to {name}")
            desk.run(["xdotool", "mousedown", "1"])
            desk.run(["xdotool", "mousemove", str((sx + ex) // 2), str((sy + ey) // 2), "mousemove", str(ex), str(ey)])
            wait_until(lambda: any(e[:3] == ["mousemove", *end] for e in app.execute("return window.__mice;")), 30,
                       f"the page to see the drag reach {name}")
            desk.run(["xdotool", "mouseup", "1"])
            wait_until(lambda: any(e[0] == "mouseup" for e in app.execute("return window.__mice;")), 30,
                       f"the page to see the release on {name}")
            assert app.execute(SELECTION_END) is not None, (name, "no text was selected by the drag")
            last: list = []

            def shown() -> bool:
                last[:] = [app.execute(PAGE_CURSOR), desk.cursor_name()]
                return last == [cursor, f"{cursor}-resize"]
            try:
                wait_until(shown, 30, f"the resize cursor after the release on {name}")
            except AssertionError:
                raise AssertionError((name, "page and X cursor with the pointer resting where the drag ended", last,
                                      "wanted", cursor)) from None
            moves = [e for e in app.execute("return window.__mice;") if e[0] == "mousemove"]
            assert moves[-1][1:3] == list(end), (name, "the pointer moved after the release", moves[-1])
            before = desk.geometry(window)
            held_drag(desk, app, window, end, (end[0] + 30, end[1] + 60),
                      lambda: desk.geometry(window)[1] != before[1], f"the window resized from {name}")


if __name__ == "__main__":
    main({
        "sign_up_onboard_reload_sign_out_sign_in": sign_up_onboard_reload_sign_out_sign_in,
        "nudge_and_voice_views_load_on_a_transparent_body": nudge_and_voice_views_load_on_a_transparent_body,
        "sign_in_form_and_a_window_that_never_scrolls": sign_in_form_and_a_window_that_never_scrolls,
        "edges_leave_scroll_bars_and_selections_alone": edges_leave_scroll_bars_and_selections_alone,
        "resize_cursor_only_where_a_press_resizes": resize_cursor_only_where_a_press_resizes,
        "released_selection_drags_show_what_the_next_press_does": released_selection_drags_show_what_the_next_press_does,
        "the_todo_field_stays_whole_while_to_dos_are_added": the_todo_field_stays_whole_while_to_dos_are_added,
    })
