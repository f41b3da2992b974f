"""The chat view's input aids in the real program against the stand-in
backend: the microphone without the webview's speech recognition, the
conversation bar, and the screen help that captures the Xvfb screen, sends it
through the gateway and answers in the chat, five times a day."""

import json
import time

from harness import Backend, Desktop, Pelto, main, sign_up_and_onboard, wait_until

NO_RECOGNITION = "이 환경에선 음성 인식이 안 돼요. 타이핑으로 말해주세요. (음성 답변 읽기는 됩니다)"
OFFLINE_ANSWER = ("화면을 받았어요. 지금은 오프라인 모드라 화면 내용을 읽지 못해요. 어디에서 막혔는지 한 문장으로 "
                  "알려주시면 다음 한 걸음을 같이 정해볼게요.")
LIMIT_LINE = "오늘 화면 보기를 5번 다 썼어요. 토큰을 아끼려고 하루 제한을 뒀거든요 — 내일 다시 도와드릴게요!"


def assistant_lines(app: Pelto) -> list:
    return app.execute("""return [...document.querySelectorAll('.chat-messages .msg.tovu .bubble')]
        .map(b => b.innerText);""")


def screen_coach_requests(backend: Backend) -> list:
    status, log = backend.request("GET", "/__test/requests")
    assert status == 200, log
    return [r for r in log["gateway"] if r["command"] == "screen_coach"]


def input_aids_and_screen_help():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        sign_up_and_onboard(app, "Q3 사업계획서")
        wait_until(lambda: len(assistant_lines(app)) >= 1, 60, "the greeting")

        # WebKitGTK offers no speech recognition: the microphone says so in the chat.
        has_recognition = app.execute(
            "return typeof (window.SpeechRecognition || window.webkitSpeechRecognition) === 'function';")
        if not has_recognition:
            app.click('button[aria-label="음성 입력"]')
            wait_until(lambda: NO_RECOGNITION in assistant_lines(app), 60, "the no-recognition line")

        app.click('button[aria-label="대화 모드"]')
        app.wait_for_css(".convo-bar")
        assert app.find(".convo-frame") is not None
        assert app.execute("return document.querySelector('.convo-caption').textContent;") == "마이크를 누르고 말해보세요"
        app.click(".convo-leave")
        wait_until(lambda: app.find(".convo-bar") is None, 60, "conversation mode off")

        # One Xvfb screen: no picker; the capture goes to the gateway and the answer to the chat.
        app.click(".screen-help-btn")
        app.wait_for_css(".screen-dialog")
        assert app.find(".screen-picker") is None
        assert app.text(".screen-count") == "오늘 0 / 5회 사용"
        app.click(".screen-run")
        wait_until(lambda: OFFLINE_ANSWER in assistant_lines(app), 60, "the screen-help answer")
        assert app.find(".screen-dialog") is None
        wait_until(lambda: app.text(".screen-help-btn") == "화면 봐줘", 60, "the header button back")
        assert json.loads(app.local_storage("tovu.screenCoach")) == {"date": time.strftime("%Y-%m-%d"), "count": 1}
        requests = screen_coach_requests(backend)
        assert len(requests) == 1, requests
        parts = requests[0]["body"]["contents"][0]["parts"]
        assert parts[0] == {"text": "지금 내 화면이야. 뭘 하다 막혔는지 보고 도와줘."}, parts
        assert len(parts) == 2, parts
        assert parts[1]["inlineData"]["mimeType"] == "image/png"
        assert parts[1]["inlineData"]["data"]["base64Length"] > 1000
        system = requests[0]["body"]["systemInstruction"]["parts"][0]["text"]
        assert system.endswith("사용자를 '대표님'(이)라고 부르세요.\n[오늘의 메인 업무: Q3 사업계획서]"), system

        # The day's five uses spent: the limit line, no dialog, no request.
        app.execute("localStorage.setItem('tovu.screenCoach', JSON.stringify({date: arguments[0], count: 5}));",
                    time.strftime("%Y-%m-%d"))
        app.click(".screen-help-btn")
        wait_until(lambda: LIMIT_LINE in assistant_lines(app), 60, "the limit line")
        assert app.find(".screen-dialog") is None
        assert len(screen_coach_requests(backend)) == 1


if __name__ == "__main__":
    main({"input_aids_and_screen_help": input_aids_and_screen_help})
