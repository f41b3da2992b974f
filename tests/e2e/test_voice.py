"""The voice widget on the real program with the stand-in backend and a
private sound server. Without a microphone the widget says so and goes on:
the hot key's command opens it, a second press ends the user's turn, the
stand-in answers, and scripted tool calls reach the main window. With a
virtual microphone (plugged in while the program runs) spoken Korean
streams to the stand-in as 16 kHz PCM blocks, the spoken reply is heard on
the speaker and its transcript joins the chat, and Escape releases the
microphone. A spoken nudge handed over through local storage is spoken
first and closes the widget 5 s after the model has finished."""

import json

from harness import Backend, Desktop, Pelto, Sound, main, sign_up_and_onboard, wait_until

MIC_FAIL = "마이크 접근 실패"
KICKOFF = "[지금 사용자에게 넛지를 한 문장 건네줘.]"
# The stand-in's offline answers to a spoken turn and to the nudge kickoff.
REPLY = "네, 들었어요. 지금은 오프라인 모드지만 계속 옆에서 도울게요."
NUDGE_REPLY = "잠깐, 지금 하던 메인 업무로 천천히 돌아가 볼까요?"
MIC_MIME = "audio/pcm;rate=16000"
MIC_BLOCK_BASE64 = 5464  # 4096 bytes: 2048 samples of 16-bit PCM
NUDGE_AUTO_CLOSE_MS = 5000


def live_log(backend: Backend) -> list:
    status, log = backend.request("GET", "/__test/requests")
    assert status == 200, log
    return log["live"]


def forget_live_log(backend: Backend) -> None:
    assert backend.request("DELETE", "/__test/requests")[0] == 200


def control_messages(backend: Backend) -> list:
    """What the widget sent apart from microphone audio, oldest first."""
    return [m for m in live_log(backend) if "mediaChunks" not in m.get("realtimeInput", {})]


def control_messages_when(backend: Backend, done, what: str) -> list:
    """Waits until the widget's messages apart from audio satisfy DONE; returns them."""
    def check():
        sent = control_messages(backend)
        return sent if done(sent) else None
    return wait_until(check, 60, what)


def microphone_blocks(backend: Backend) -> list:
    return [c for m in live_log(backend) for c in m.get("realtimeInput", {}).get("mediaChunks", [])]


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


def press_escape(app: Pelto) -> None:
    """Escape in the widget (dispatched after the call returns: the window may close at once)."""
    app.switch_to("voice")
    app.execute("setTimeout(() => window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})), 0);")


def in_chat(app: Pelto, message: dict) -> bool:
    app.switch_to("main")
    return any(m == message for c in json.loads(app.local_storage("tovu.chats") or "[]") for m in c["messages"])


def voice_widget_without_then_with_a_microphone():
    with Desktop() as desk:
        sound = desk.start_sound(microphone=False)
        with Backend(desk) as backend, Pelto(desk) as app:
            sign_up_and_onboard(app)
            without_a_microphone(backend, app)
            sound.plug_in_microphone()
            spoken_conversation(backend, app, sound)
            spoken_nudge_hand_off(backend, app, sound)


def without_a_microphone(backend: Backend, app: Pelto) -> None:
    forget_live_log(backend)
    open_widget(app)
    assert app.text(".vw-caption") == MIC_FAIL
    sent = control_messages_when(backend, lambda sent: {"realtimeInput": {"activityStart": {}}} in sent,
                                 "the user's turn to start")
    assert sent[0]["setup"]["realtimeInputConfig"] == {"automaticActivityDetection": {"disabled": True}}

    # The second press ends the user's turn; the stand-in answers it.
    submit_turn(app)
    wait_until(lambda: {"realtimeInput": {"activityEnd": {}}} in live_log(backend), 60, "activityEnd")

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
    wait_until(lambda: any("toolResponse" in m for m in live_log(backend)), 60, "the tool response")

    press_escape(app)
    wait_until(lambda: closed(app), 60, "the widget to close")


def spoken_conversation(backend: Backend, app: Pelto, sound: Sound) -> None:
    forget_live_log(backend)
    open_widget(app)
    assert app.text(".vw-caption") == "말씀하세요…"  # no microphone error
    wait_until(lambda: sound.microphone_users() == 1, 60, "the widget recording from the microphone")
    speaker = sound.record()

    # Spoken Korean reaches the stand-in as 16 kHz PCM blocks of 2048 samples.
    said = sound.speak("오늘 회의록 정리하고 투자자에게 메일 보내야 해요.")
    wait_until(lambda: said.poll() is not None, 120, "the speech played into the microphone")
    blocks = wait_until(lambda: [b for b in microphone_blocks(backend) if b["data"]["peak"] > 2000] and
                        microphone_blocks(backend), 60, "microphone blocks that carry the speech")
    assert all(b["mimeType"] == MIC_MIME and b["data"]["base64Length"] == MIC_BLOCK_BASE64 for b in blocks), blocks[:3]
    assert speaker.loudest_rms() < 100, "the microphone must not be played back"

    # The hot key ends the turn: the spoken answer plays to its end, its
    # transcript joins the chat (with no transcript of the user's words).
    submit_turn(app)
    wait_until(lambda: in_chat(app, {"role": "tovu", "text": REPLY}), 120, "the answer's transcript in the chat")
    assert in_chat(app, {"role": "user", "text": ""})
    assert speaker.loudest_rms() > 1000, "the spoken answer on the speaker"
    speaker.stop()
    # After the answer the widget listens for the next turn.
    sent = control_messages_when(backend, lambda sent: len(sent) == 4, "the next turn to start")
    assert sent[0]["setup"]["realtimeInputConfig"] == {"automaticActivityDetection": {"disabled": True}}
    assert sent[1:] == [{"realtimeInput": {"activityStart": {}}}, {"realtimeInput": {"activityEnd": {}}},
                        {"realtimeInput": {"activityStart": {}}}], sent

    press_escape(app)
    wait_until(lambda: closed(app), 60, "the widget to close")
    wait_until(lambda: sound.microphone_users() == 0, 60, "the microphone to be released")


# Stamps, in the widget's page, when it hands its exchange to the chat (the
# moment the model has finished) and when it asks to be closed.
STAMP_EXCHANGE_AND_CLOSE = """
const h = window.webkit.messageHandlers.pelto, post = h.postMessage.bind(h);
h.postMessage = (text) => {
  const m = JSON.parse(text), at = String(performance.now());
  if (m.cmd === 'plugin:event|emit' && m.args.event === 'voice-exchange') localStorage.setItem('e2e.exchangeAt', at);
  if (m.cmd === 'close_voice') localStorage.setItem('e2e.closeAt', at);
  return post(text);
};
return h.postMessage !== post;"""


def spoken_nudge_hand_off(backend: Backend, app: Pelto, sound: Sound) -> None:
    forget_live_log(backend)
    app.switch_to("main")
    app.execute("""localStorage.setItem('tovu.nudgeMode', '1');
                   localStorage.setItem('tovu.nudgeLine', '대표님, 메인 업무로 돌아가요.');
                   localStorage.setItem('tovu.nudgeApp', '유튜브');""")
    speaker = sound.record()
    # The stand-in waits until the widget's page is watched.
    with backend.held():
        assert app.invoke("toggle_voice")["ok"]
        app.switch_to("voice")
        wait_until(lambda: app.local_storage("tovu.nudgeMode") == "0", 60, "the hand-off to be taken")
        assert app.execute(STAMP_EXCHANGE_AND_CLOSE)

    sent = control_messages_when(backend, lambda sent: any("clientContent" in m for m in sent), "the kickoff")
    setup = sent[0]["setup"]
    assert setup["realtimeInputConfig"] == {"automaticActivityDetection": {}}
    assert '먼저 "대표님, 메인 업무로 돌아가요." 정도' in setup["systemInstruction"]["parts"][0]["text"]
    assert [m for m in sent if "clientContent" in m] == [
        {"clientContent": {"turns": [{"role": "user", "parts": [{"text": KICKOFF}]}], "turnComplete": True}}]
    assert not any("activityStart" in m.get("realtimeInput", {}) for m in sent)

    # Spoken, then closed by itself: not before 5 s after the model has finished.
    wait_until(lambda: closed(app), 180, "the widget to close by itself")
    assert speaker.loudest_rms() > 1000, "the spoken nudge on the speaker"
    speaker.stop()
    assert in_chat(app, {"role": "tovu", "text": NUDGE_REPLY})
    finished, closing = wait_until(lambda: [app.local_storage("e2e.exchangeAt"), app.local_storage("e2e.closeAt")]
                                   if app.local_storage("e2e.closeAt") else None, 60, "the widget's stamps")
    assert finished is not None, "closed before the model had finished"
    assert float(closing) - float(finished) >= NUDGE_AUTO_CLOSE_MS, (finished, closing)
    wait_until(lambda: sound.microphone_users() == 0, 60, "the microphone to be released")


if __name__ == "__main__":
    main({
        "voice_widget_without_then_with_a_microphone": voice_widget_without_then_with_a_microphone,
    })
