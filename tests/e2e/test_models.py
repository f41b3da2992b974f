"""The eight model commands from the real page, through the bridge and the
gateway client, against the stand-in backend: offline answers, scripted exact
answers and gateway errors."""

from harness import Backend, Desktop, Pelto, main, sign_up

TURNS = [{"role": "user", "text": "오늘 뭐부터 할까?"}, {"role": "tovu", "text": "계획서부터요."}]
ARGS = {
    "chat": {"mainTask": "Q3 사업계획서", "activity": "Code", "history": TURNS, "userTitle": "대표님", "tone": "mentor"},
    "chat_act": {"mainTask": "Q3 사업계획서", "activity": "", "history": TURNS + [
        {"role": "user", "text": "할 일에 '투자자 메일 보내기' 추가해줘"}], "userTitle": "대표님", "tone": "coach",
        "today": "2026-12-17"},
    "judge_activity": {"mainTask": "Q3 사업계획서", "timeline": "10:00:01 YouTube | 고양이 영상", "context": "",
                       "userTitle": "대표님", "tone": "buddy"},
    "digest_activity": {"mainTask": "Q3 사업계획서", "timeline": "10:00-10:20 Code (main.cpp)"},
    "small_talk": {"activity": "Spotify", "userTitle": "대표님", "tone": "mentor", "sensitivity": "normal"},
    "extract_tasks": {"message": "할 일:\n1. 시장 조사\n2. 초안 작성"},
    "screen_coach": {"monitors": [], "mainTask": "Q3 사업계획서", "userTitle": "대표님", "tone": "mentor"},
    "synthesize_speech": {"text": "안녕하세요", "voice": "Kore"},
}


def answer(text: str) -> dict:
    return {"status": 200, "body": {"candidates": [{"content": {"parts": [{"text": text}]}}]}}


def every_command_answers_offline():
    with Desktop(width=1280, height=720) as desk, Backend(desk) as backend, Pelto(desk) as app:
        sign_up(app)
        backend.request("POST", "/__test/reset")
        results = {}
        for cmd, args in ARGS.items():
            got = app.invoke(cmd, args)
            assert got["ok"], (cmd, got)
            results[cmd] = got["value"]
        assert isinstance(results["chat"], str) and results["chat"]
        assert set(results["chat_act"]) == {"text", "actions"}
        assert [a["name"] for a in results["chat_act"]["actions"]] == ["add_task"], results["chat_act"]
        assert set(results["judge_activity"]) == {"related", "reason", "nudge"}
        assert set(results["digest_activity"]) == {"sessions", "currentFocus", "status", "escapeSignal", "oneLiner"}
        assert set(results["small_talk"]) == {"talk"}
        assert results["extract_tasks"]["tasks"] == ["시장 조사", "초안 작성"], results["extract_tasks"]
        assert isinstance(results["screen_coach"], str)
        assert results["synthesize_speech"]["sampleRate"] == 24000 and len(results["synthesize_speech"]["data"]) > 1000

        status, log = backend.request("GET", "/__test/requests")
        calls = log["gateway"]
        assert [c["command"] for c in calls] == list(ARGS), [c["command"] for c in calls]
        # The screen went along as one PNG capture of the first monitor.
        images = [p for c in calls if c["command"] == "screen_coach"
                  for content in c["body"]["contents"] for p in content["parts"] if "inlineData" in p]
        assert len(images) == 1 and images[0]["inlineData"]["mimeType"] == "image/png", images
        assert images[0]["inlineData"]["data"]["base64Length"] > 1000, images


def scripted_answers_and_gateway_errors():
    with Desktop() as desk, Backend(desk) as backend, Pelto(desk) as app:
        sign_up(app)
        backend.request("POST", "/__test/reset")
        status, _ = backend.request("POST", "/__test/script", {"gateway": [
            answer('결과는 이래요: {"related": false, "reason": "영상 시청", "nudge": "돌아와요"} 끝'),
            answer('{"talk": "잠깐 쉬어요", "talk": "두 번"}'),
            {"status": 401, "body": {"error": {"code": 401, "message": "Invalid access token"}}},
            {"status": 503, "body": "<html>down</html>", "contentType": "text/html"},
        ]})
        assert status == 200
        got = app.invoke("judge_activity", ARGS["judge_activity"])
        assert got == {"ok": True, "value": {"related": False, "reason": "영상 시청", "nudge": "돌아와요"}}, got
        got = app.invoke("small_talk", ARGS["small_talk"])
        assert got == {"ok": False, "error": '잡담 JSON 파싱 실패: duplicate field `talk` at line 1 column 35 / '
                                            '원문: {"talk": "잠깐 쉬어요", "talk": "두 번"}'}, got
        got = app.invoke("chat", ARGS["chat"])
        assert got == {"ok": False, "error": "Gemini API 오류(401 Unauthorized): Invalid access token"}, got
        got = app.invoke("chat", ARGS["chat"])
        assert not got["ok"] and got["error"].startswith("응답 파싱 실패: "), got


if __name__ == "__main__":
    main({
        "every_command_answers_offline": every_command_answers_offline,
        "scripted_answers_and_gateway_errors": scripted_answers_and_gateway_errors,
    })
