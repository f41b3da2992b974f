"""Chats on the real program against the stand-in backend: a message and its
reply, a reply whose tool action adds a to-do, a reply read aloud with
model speech (a PulseAudio null sink gives the page a working audio clock),
and the empty input's placeholder whole at every text size."""

import json

from harness import Backend, Desktop, Pelto, main, sign_up_and_onboard, wait_until

OFFLINE_REPLY = ("네, 들었어요. 지금은 모델 없이 답하는 오프라인 모드라 자세한 답은 어렵지만, "
                 "오늘의 메인 업무에 집중할 수 있게 옆에서 도울게요.")


def messages(app: Pelto) -> list:
    """[role, text] of every message shown, in order."""
    return app.execute("""return [...document.querySelectorAll('.chat-messages .msg')].map(m =>
        [m.classList.contains('user') ? 'user' : 'tovu', m.querySelector('.bubble').innerText]);""")


def stored_chat(app: Pelto) -> list:
    chats = json.loads(app.local_storage("tovu.chats") or "[]")
    return [[m["role"], m["text"]] for m in chats[0]["messages"]] if chats else []


def gateway_requests(backend: Backend, command: str) -> list:
    status, log = backend.request("GET", "/__test/requests")
    assert status == 200, log
    return [r for r in log["gateway"] if r["command"] == command]


def ready_to_send(app: Pelto) -> None:
    """Waits for the greeting that starts the day, after which sending is possible."""
    wait_until(lambda: any(role == "tovu" for role, _ in messages(app)), 60, "the greeting")
    wait_until(lambda: app.execute("return !document.querySelector('button[aria-label=\"전송\"]').disabled;"),
               60, "the send button")


def wait_for_reply(app: Pelto, text: str, reply: str) -> None:
    """Waits until the assistant's REPLY follows the user's message TEXT in the
    chat shown (other lines, such as small talk, may come between)."""
    def found() -> bool:
        shown = messages(app)
        return ["user", text] in shown and ["tovu", reply] in shown[shown.index(["user", text]) + 1:]
    wait_until(found, 60, "the reply")


def send(app: Pelto, text: str) -> None:
    app.type(".chat-input", text)
    wait_until(lambda: app.execute("return document.querySelector('.chat-input').value;") == text, 60, "the input")
    app.click('button[aria-label="전송"]')


def user_sends_a_message_and_gets_the_reply():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        sign_up_and_onboard(app, "Q3 사업계획서")
        ready_to_send(app)
        text = "<b>어디서</b> 시작하면 좋을까?"
        send(app, text)
        wait_for_reply(app, text, OFFLINE_REPLY)
        # The message is text, never page markup.
        assert app.execute("return document.querySelector('.chat-messages b');") is None
        assert app.execute("return document.querySelector('.chat-input').value;") == ""
        stored = stored_chat(app)
        assert ["tovu", OFFLINE_REPLY] in stored[stored.index(["user", text]):], stored

        acts = gateway_requests(backend, "chat_act")
        assert len(acts) == 1, acts
        turns = acts[0]["body"]["contents"]
        # The greeting (an assistant turn first) is left out; the user's message is the last turn.
        assert turns[-1] == {"parts": [{"text": text}], "role": "user"}, turns
        system = acts[0]["body"]["systemInstruction"]["parts"][0]["text"]
        assert "[현재 사용자의 메인 업무: Q3 사업계획서]" in system, system
        # A plain reply is searched for to-dos.
        wait_until(lambda: gateway_requests(backend, "extract_tasks"), 60, "the to-do extraction")
        extract = gateway_requests(backend, "extract_tasks")[0]["body"]["contents"][0]["parts"][0]["text"]
        assert extract == "펠토의 답변:\n" + OFFLINE_REPLY, extract

        # A long reply with to-dos: when the suggestion bar appears under the
        # messages, the list still shows its last message whole. Coaching is
        # paused first, so the scripted answer goes to this send.
        app.execute("window.__PELTO_BRIDGE__.event('tray-pause', null)")
        reply = "\n".join([f"{i}단계는 차근차근 정리해 볼게요." for i in range(1, 15)] +
                          ["1. 목차 짜기", "2. 시장 조사", "3. 초안 쓰기"])
        status, _ = backend.request("POST", "/__test/script", {"gateway": [
            {"body": {"candidates": [{"content": {"role": "model", "parts": [{"text": reply}]}}]}}]})
        assert status == 200
        send(app, "계획 세워줘")
        app.wait_for_css(".suggest-bar", 30)
        assert app.text(".suggest-text") == "방금 대화에서 Task 3개를 찾았어요"
        last_message_whole = """const list = document.querySelector('.chat-messages').getBoundingClientRect();
            const msgs = document.querySelectorAll('.chat-messages .msg');
            const last = msgs[msgs.length - 1].getBoundingClientRect();
            return last.top >= list.top && last.bottom <= list.bottom + 0.5;"""
        wait_until(lambda: app.execute(last_message_whole), 60, "the last message whole above the suggestion bar")


def a_reply_that_adds_a_todo_confirms_it_and_the_todo_appears():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        sign_up_and_onboard(app, "Q3 사업계획서")
        ready_to_send(app)
        text = "회의록 정리 할 일에 추가해줘"
        send(app, text)
        want = f"할 일에 추가했어요.\n\n'{text}' 할 일에 추가했어요 ✓"
        wait_for_reply(app, text, want)
        assert ["tovu", want] in stored_chat(app)
        # The to-do is in the side panel and in the store.
        wait_until(lambda: text in app.text(".chat-side"), 60, "the to-do in the side panel")
        assert json.loads(app.local_storage("tovu.tasks")) == [{"text": text, "done": False}]
        # A reply with an applied action asks for no to-do suggestions: a plain
        # reply after it does, and by the time its request has come, the only
        # request for suggestions is that one.
        plain = "고마워, 이제 시작할게"
        send(app, plain)
        wait_for_reply(app, plain, OFFLINE_REPLY)
        asked = wait_until(lambda: gateway_requests(backend, "extract_tasks"), 60, "the plain reply's extraction")
        assert len(asked) == 1, asked
        sent = json.dumps(asked[0]["body"], ensure_ascii=False)
        assert OFFLINE_REPLY in sent and "회의록 정리" not in sent, sent


def read_aloud_plays_model_speech():
    with Desktop() as desk:
        desk.start_sound(microphone=False)
        with Backend(desk) as backend, Pelto(desk) as app:
            sign_up_and_onboard(app, "Q3 사업계획서")
            ready_to_send(app)
            app.click('button[aria-label="음성 답변"]')
            wait_until(lambda: app.local_storage("tovu.voiceOn") == "1", 60, "the voice answer switched on")
            assert app.execute("return document.querySelector('button[aria-label=\"음성 답변\"]').title;") == \
                "음성 답변 끄기"
            # Watch the page's audio: every buffer that starts, and when it has played to its end.
            app.execute("""
              window.__played = [];
              const start = AudioBufferSourceNode.prototype.start;
              AudioBufferSourceNode.prototype.start = function (...args) {
                const rec = {duration: this.buffer.duration, rate: this.buffer.sampleRate,
                             begin: this.context.currentTime, ended: null};
                window.__played.push(rec);
                this.addEventListener('ended', () => { rec.ended = this.context.currentTime; });
                return start.apply(this, args);
              };""")
            text = "오늘 하루 어땠는지 말해줘"
            send(app, text)
            wait_for_reply(app, text, OFFLINE_REPLY)

            wait_until(lambda: gateway_requests(backend, "synthesize_speech"), 60, "the speech request")
            body = gateway_requests(backend, "synthesize_speech")[0]["body"]
            assert body["contents"] == [{"parts": [{"text": OFFLINE_REPLY}]}], body
            voice = body["generationConfig"]["speechConfig"]["voiceConfig"]["prebuiltVoiceConfig"]["voiceName"]
            assert voice == "Kore", body

            played = wait_until(lambda: [p for p in app.execute("return window.__played;") if p["ended"] is not None],
                                60, "the model speech played to its end")
            rec = played[0]
            assert rec["rate"] == 24000, rec
            assert rec["duration"] > 0.5, rec
            # The audio clock ran through the whole buffer.
            assert rec["ended"] - rec["begin"] >= rec["duration"] * 0.9, rec
            assert "Gemini TTS 실패" not in desk.log_text()


# The chat input's box in window pixels (bounding boxes under CSS zoom come
# in unzoomed pixels).
INPUT_BOX = """const t = document.querySelector('.chat-input');
const zoom = Number(getComputedStyle(document.documentElement).zoom) || 1;
const b = t.getBoundingClientRect();
return [Math.ceil(b.left * zoom), Math.ceil(b.top * zoom), Math.floor(b.right * zoom), Math.floor(b.bottom * zoom)];"""


def drawn(desk: Desktop, window: str, box: list, before: list | None, what: str) -> list:
    """The colours of BOX in WINDOW once the screen shows something other
    than BEFORE there and holds still (two captures alike)."""
    (x, y), _ = desk.geometry(window)
    points = [(x + i, y + j) for j in range(box[1], box[3]) for i in range(box[0], box[2])]
    last: list = []

    def settled():
        now = desk.pixels(points)
        still = now == last
        last[:] = now
        return still and now != before and now
    return wait_until(settled, 30, what)


def ink(box: list, shown: list, blank: list) -> tuple[int, int, int, int] | None:
    """The bounding box (left, top, right, bottom, in BOX's pixels) of where
    SHOWN differs from BLANK."""
    width = box[2] - box[0]
    at = [(k % width, k // width) for k, (a, b) in enumerate(zip(shown, blank)) if a != b]
    if not at:
        return None
    xs, ys = [p[0] for p in at], [p[1] for p in at]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def the_empty_input_shows_its_whole_placeholder_row():
    """At every text size, in the default and in the smallest window, the
    empty chat input shows its placeholder whole: drawn where and as far as
    the same text typed into the field is drawn, and that text fits the field
    without scrolling."""
    with Desktop() as desk, Backend(desk), Pelto(desk) as app:
        sign_up_and_onboard(app, "Q3 사업계획서")
        ready_to_send(app)
        main_win = desk.windows_named("PELTO")[0]
        input_row = """const t = document.querySelector('.chat-input');
            return [t.value, t.placeholder, t.rows, t.scrollHeight, t.clientHeight];"""
        # (window size, text size): the default size at 크게, the smallest window at 보통 and at 크게.
        for size, scale in (((980, 680), "크게"), ((760, 560), "보통"), ((760, 560), "크게"), ((980, 680), "작게"),
                            ((980, 680), "보통"), ((760, 560), "작게")):
            desk.run(["xdotool", "windowsize", main_win, str(size[0]), str(size[1])])
            wait_until(lambda: desk.geometry(main_win)[1] == size, 60, f"the window at {size}")
            app.execute("document.querySelector('.gear-btn').click();")
            app.wait_for_css("main.settingsview")
            app.execute("[...document.querySelectorAll('.set-seg button')].find(b => b.textContent === arguments[0]).click();",
                        scale)
            app.execute("document.querySelector('.view-back').click();")
            app.wait_for_css("main.chatview .chat-input")
            value, placeholder, rows, scroll_height, client_height = app.execute(input_row)
            assert (value, placeholder, rows) == ("", "막힌 부분을 말해보세요… (Shift+Enter 줄바꿈)", 1)
            # Nothing of the placeholder lies below the one row.
            assert scroll_height <= client_height, (size, scale, scroll_height, client_height)

            # The screen with the placeholder, without it, and with its text
            # typed in; no caret, and the pointer away from the field.
            where = f"the chat input at {size} with {scale}"
            desk.run(["xdotool", "mousemove", str(desk.geometry(main_win)[0][0] + 400),
                      str(desk.geometry(main_win)[0][1] + 100)])
            app.execute("document.activeElement.blur();")
            box = app.execute(INPUT_BOX)
            with_placeholder = drawn(desk, main_win, box, None, f"{where} drawn")
            app.execute("document.querySelector('.chat-input').placeholder = '';")
            blank = drawn(desk, main_win, box, with_placeholder, f"{where} drawn without its placeholder")
            fits = app.execute("""const t = document.querySelector('.chat-input');
                t.value = arguments[0];
                return [t.scrollWidth, t.clientWidth, t.scrollHeight, t.clientHeight];""", placeholder)
            typed = drawn(desk, main_win, box, blank, f"{where} drawn with the placeholder's text typed in")
            app.execute("""const t = document.querySelector('.chat-input');
                t.value = '';
                t.placeholder = arguments[0];""", placeholder)
            # Scroll sizes are the boxes' fractional sizes rounded to whole pixels.
            assert fits[0] <= fits[1] + 1 and fits[2] <= fits[3] + 1, (where, "the text does not fit the field", fits)
            shown, whole = ink(box, with_placeholder, blank), ink(box, typed, blank)
            assert shown is not None and whole is not None, (where, shown, whole)
            assert all(abs(a - b) <= 2 for a, b in zip(shown, whole)), (
                where, "the placeholder drawn over", shown, "where its whole text is drawn over", whole, "box", box)


if __name__ == "__main__":
    main({
        "user_sends_a_message_and_gets_the_reply": user_sends_a_message_and_gets_the_reply,
        "a_reply_that_adds_a_todo_confirms_it_and_the_todo_appears": a_reply_that_adds_a_todo_confirms_it_and_the_todo_appears,
        "read_aloud_plays_model_speech": read_aloud_plays_model_speech,
        "the_empty_input_shows_its_whole_placeholder_row": the_empty_input_shows_its_whole_placeholder_row,
    })
