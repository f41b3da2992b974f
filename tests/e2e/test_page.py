"""The page in the real program against the stand-in backend: sign-up and
sign-in, the native token following the session, onboarding to the chat
view, tasks surviving a reload, and the nudge and voice views."""

import json

from harness import Backend, Desktop, Pelto, main, onboard, sign_up, wait_until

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
        wait_until(lambda: token_passes(app), 20, "the native token after sign-up")

        onboard(app, "Q3 사업계획서")
        assert json.loads(app.local_storage("tovu.mainTasks")) == ["Q3 사업계획서"]
        app.execute("location.reload()")
        app.wait_for_css("main.chatview", 30)
        assert json.loads(app.local_storage("tovu.mainTasks")) == ["Q3 사업계획서"]
        assert "Q3 사업계획서" in app.text(".side-main")

        # A failed login check raises the toast; its button signs out.
        app.execute("window.dispatchEvent(new CustomEvent('pelto-auth-needed'))")
        app.wait_for_css(".auth-toast")
        assert "로그인 인증이 필요해요 — 다시 로그인 해주세요" in app.text(".auth-toast")
        app.click(".auth-toast-login")
        app.wait_for_css(".login")
        wait_until(lambda: app.invoke("extract_tasks", {"message": "x"}) == {"ok": False, "error": LOGIN_NEEDED},
                   20, "the token to be emptied")

        # Wrong password, then the right one.
        app.type('input[type="email"]', "new@example.com")
        app.type('input[type="password"]', "wrong-password")
        app.click(".login-submit")
        wait_until(lambda: "이메일 또는 비밀번호가 맞지 않아요" in app.text(".login"), 20, "the wrong-password text")
        app.s("POST", f"/element/{app.wait_for_css('input[type=password]')}/clear", {})
        app.type('input[type="password"]', "secret12")
        app.click(".login-submit")
        app.wait_for_css("main.chatview", 30)
        wait_until(lambda: token_passes(app), 20, "the native token after sign-in")
        assert "펠토 웹뷰 로딩됨 — 콘솔 로그 파일 기록 시작" in desk.log_text()


def nudge_and_voice_views_load_on_a_transparent_body():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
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


if __name__ == "__main__":
    main({
        "sign_up_onboard_reload_sign_out_sign_in": sign_up_onboard_reload_sign_out_sign_in,
        "nudge_and_voice_views_load_on_a_transparent_body": nudge_and_voice_views_load_on_a_transparent_body,
    })
