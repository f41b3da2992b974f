"""The voice widget on the real program with the stand-in backend: the hot
key's command opens it, a second press ends the user's turn, the stand-in
answers the turn, and scripted tool calls reach the main window; a spoken
nudge handed over through local storage is spoken first. WebKit under test
has no microphone: the widget says so and goes on. (Audio contexts that the
page opens without a user gesture stay suspended here, so the end of the
model's playback is not waited for.)"""

import json

from harness import Backend, Desktop, Pelto, main, sign_up_and_onboard, wait_until
from test_chat import start_null_sink

MIC_FAIL = "마이크 접근 실패"
KICKOFF = "[지금 사용자에게 넛지를 한 문장 건네줘.]"


def live_messages(backend: Backend) -> list:
    status, log = backend.request("GET", "/__test/requests")
    assert status == 200, log
    return log["live"]


def closed(app: Pelto) -> bool:
    """No window shows the widget's page (the main window is made current)."""
    return app._select("main") and not app.has_window("voice")


def open_widget(app: Pelto) -> None:
    app.switch_to("main")
    assert app.invoke("toggle_voice")["ok"]
    app.switch_to("voice")
    wait_until(lambda: app.text(".vw-status") == "듣고 있어요", 60, "the widget to listen")


def submit_turn(app: Pelto) -> None:
    """Presses the hot key once more: the main window's toggle_voice sends voice-submit."""
    app.switch_to("main")
    assert app.invoke("toggle_voice")["ok"]


def conversation_turns_and_tool_calls():
    with Desktop() as desk:
        start_null_sink(desk)
        with Backend(desk) as backend, Pelto(desk) as app:
            conversation(backend, app)


def conversation(backend: Backend, app: Pelto) -> None:
    sign_up_and_onboard(app)
    open_widget(app)
    assert app.text(".vw-caption") == MIC_FAIL
    sent = live_messages(backend)
    assert sent[0]["setup"]["realtimeInputConfig"] == {"automaticActivityDetection": {"disabled": True}}
    assert {"realtimeInput": {"activityStart": {}}} in sent

    # The second press ends the user's turn; the stand-in answers it.
    submit_turn(app)
    wait_until(lambda: {"realtimeInput": {"activityEnd": {}}} in live_messages(backend), 60, "activityEnd")

    # A scripted tool call: the to-do lands in the main window, the widget confirms.
    status, _ = backend.request("POST", "/__test/script", {"live": [{"messages": [
        {"toolCall": {"functionCalls": [{"id": "1", "name": "add_task", "args": {"text": " 회의록 정리 "}}]}},
        {"serverContent": {"turnComplete": True}}]}]})
    assert status == 200
    submit_turn(app)
    wait_until(lambda: any(t.get("text") == "회의록 정리" for t in json.loads(app.local_storage("tovu.tasks") or "[]")),
               60, "the to-do")
    app.switch_to("voice")
    wait_until(lambda: app.text(".vw-caption") == "'회의록 정리' 추가했어요 ✓", 60, "the confirmation")
    assert any("toolResponse" in m for m in live_messages(backend))

    # Escape closes the widget.
    app.execute("setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 0);")
    wait_until(lambda: closed(app), 60, "the widget to close")


def spoken_nudge_hand_off():
    with Desktop() as desk:
        start_null_sink(desk)
        with Backend(desk) as backend, Pelto(desk) as app:
            nudge(backend, app)


def nudge(backend: Backend, app: Pelto) -> None:
    sign_up_and_onboard(app)
    app.switch_to("main")
    app.execute("""localStorage.setItem('tovu.nudgeMode', '1');
                   localStorage.setItem('tovu.nudgeLine', '대표님, 메인 업무로 돌아가요.');
                   localStorage.setItem('tovu.nudgeApp', '유튜브');""")
    assert app.invoke("toggle_voice")["ok"]
    app.switch_to("voice")
    wait_until(lambda: app.local_storage("tovu.nudgeMode") == "0", 60, "the hand-off to be taken")
    wait_until(lambda: any("clientContent" in m for m in live_messages(backend)), 60, "the kickoff")
    sent = live_messages(backend)
    setup = sent[0]["setup"]
    assert setup["realtimeInputConfig"] == {"automaticActivityDetection": {}}
    assert '먼저 "대표님, 메인 업무로 돌아가요." 정도' in setup["systemInstruction"]["parts"][0]["text"]
    kick = [m for m in sent if "clientContent" in m]
    assert kick == [{"clientContent": {"turns": [{"role": "user", "parts": [{"text": KICKOFF}]}],
                                       "turnComplete": True}}]
    assert not any("activityStart" in m.get("realtimeInput", {}) for m in sent)
    app.execute("setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 0);")
    wait_until(lambda: closed(app), 60, "the widget to close")


if __name__ == "__main__":
    main({
        "conversation_turns_and_tool_calls": conversation_turns_and_tool_calls,
        "spoken_nudge_hand_off": spoken_nudge_hand_off,
    })
