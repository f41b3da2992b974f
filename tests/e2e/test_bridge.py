"""The page–native bridge on the real program: results and exact error texts,
the capability check, events between windows, the origin check and link
clicks handed to the URL opener."""

import os
from pathlib import Path

from harness import Desktop, Pelto, main, wait_until


def invoke_resolves_and_rejects_with_exact_texts():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        cases = [
            ("set_auth_token", {"token": "abc"}, {"ok": True, "value": None}),
            ("set_auth_token", {}, {"ok": False, "error": "invalid args `token` for command `set_auth_token`: "
                                                          "command set_auth_token missing required key token"}),
            ("Chat", {}, {"ok": False, "error": "Command Chat not found"}),
            ("chat ", {}, {"ok": False, "error": "Command chat  not found"}),
            ("judge_activity", {"mainTask": "m", "timeline": "t", "userTitle": "u", "tone": "coach"},
             {"ok": False, "error": "invalid args `context` for command `judge_activity`: "
                                    "command judge_activity missing required key context"}),
            ("plugin:window|set_title", {"title": "x"},
             {"ok": False, "error": "Command plugin:window|set_title not allowed by ACL"}),
            ("plugin:fs|read_text_file", {"path": "/etc/passwd"},
             {"ok": False, "error": "Command plugin:fs|read_text_file not allowed by ACL"}),
            ("plugin:autostart|is_enabled", {}, {"ok": True, "value": False}),
            ("plugin:window|start_resize_dragging", {"direction": "Up"},
             {"ok": False, "error": "invalid args `direction` for command `plugin:window|start_resize_dragging`: "
                                    "unknown direction `Up`"}),
        ]
        for cmd, args, want in cases:
            got = app.invoke(cmd, args)
            assert got == want, (cmd, got)
        # Signed out: a model command whose arguments pass asks for a login.
        app.invoke("set_auth_token", {"token": ""})
        got = app.invoke("extract_tasks", {"message": "hi"})
        assert got == {"ok": False, "error": "로그인이 필요해요 (인증 토큰 없음)"}, got
        # Half of an emoji (as a cut chat title holds) reaches the command as U+FFFD.
        app.record_events()
        got = app.invoke("plugin:event|emit", {"event": "e2e-half-emoji", "payload": "반쪽 \ud83d"})
        assert got == {"ok": True, "value": None}, got
        wait_until(lambda: ["e2e-half-emoji", "반쪽 \ufffd"] in app.events(), 60, "the repaired text")
        # A page's log line stays one line in the log, its line break escaped.
        got = app.invoke("plugin:log|log", {"level": "info", "message": "e2e line\n[app_lib][info] forged"})
        assert got == {"ok": True, "value": None}, got
        wait_until(lambda: "[webview][info] e2e line\\n[app_lib][info] forged" in desk.log_text(), 20, "the page line")
        assert not [l for l in desk.log_text().splitlines() if l.startswith("[app_lib]")]
        # open_url refuses addresses outside its scope, allowed ones with
        # control characters (C0, DEL, C1), line separators or blanks in them,
        # and web addresses without a host.
        for url in ("file:///etc/passwd", "javascript:alert(1)", "https://example.com/a\nb",
                    "https://example.com/a b", "mailto:a@example.com\x7f", "tel:123\x01",
                    "https://example.com/\x85", "https://example.com/\x9b", "https://example.com/a\u2028b",
                    "https://example.com/\u2029", "https://", "http://", "https:///etc/passwd"):
            got = app.invoke("plugin:opener|open_url", {"url": url})
            assert got == {"ok": False, "error": "Not allowed to open url " + url}, got
        # Start at login writes an autostart entry for the executable, no arguments.
        assert app.invoke("plugin:autostart|enable")["ok"]
        entry = Path(desk.env["XDG_CONFIG_HOME"]) / "autostart" / "com.varn.app.desktop"
        exec_line = [l for l in entry.read_text().splitlines() if l.startswith("Exec=")][0]
        assert exec_line.endswith('/bin/pelto"'), exec_line
        assert app.invoke("plugin:autostart|is_enabled") == {"ok": True, "value": True}
        assert app.invoke("plugin:autostart|disable")["ok"]
        assert not entry.exists()


def post_raw(app, text_script: str, *args) -> dict:
    """Posts the message text that TEXT_SCRIPT (a JavaScript expression over
    `args`) makes, as a page could without JSON.stringify; returns the answer."""
    return app.execute_async(
        "const done = arguments[arguments.length - 1]; const args = [...arguments].slice(0, -1);"
        f"const text = {text_script};"
        """window.webkit.messageHandlers.pelto.postMessage(text)
             .then(r => done(JSON.parse(r)), e => done({ok: false, error: 'bridge: ' + String(e)}));""", *args)


def deeply_nested_messages_are_refused_and_the_program_answers_on():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        pid = desk.window_pid(desk.windows_named("PELTO")[0])
        app.record_events()
        too_deep = {"ok": False, "error": "invalid message: nesting deeper than 128 levels"}
        # The message object and its arguments are the first two levels; the
        # payload adds the rest.
        emit = """'{"cmd":"plugin:event|emit","args":{"event":"e2e-deep-' + args[0] + '","payload":'
                  + '['.repeat(args[0] - 2) + ']'.repeat(args[0] - 2) + '}}'"""
        for depth, want in ((128, {"ok": True, "value": None}), (129, too_deep), (100_000, too_deep)):
            got = post_raw(app, emit, depth)
            assert got == want, (depth, got)
        # The same depth in a model command's arguments.
        chat = """'{"cmd":"chat","args":{"mainTask":"m","activity":"a","userTitle":"u","tone":"coach","history":'
                  + '['.repeat(args[0]) + ']'.repeat(args[0]) + '}}'"""
        assert post_raw(app, chat, 100_000) == too_deep
        # The program is still there and answers; the event within the bound
        # arrived whole, the others never did.
        assert os.path.exists(f"/proc/{pid}")
        assert app.invoke("set_auth_token", {"token": ""}) == {"ok": True, "value": None}
        depth_of = """const depth = v => { let d = 0; while (Array.isArray(v)) { d++; v = v[0]; } return d; };
            return (window.__peltoEvents || []).filter(e => e[0].startsWith("e2e-deep-")).map(e => [e[0], depth(e[1])]);"""
        wait_until(lambda: app.execute(depth_of) == [["e2e-deep-128", 126]], 60, "the event within the bound")


def events_reach_every_window_and_other_windows_are_refused():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        main_handle = app.s("GET", "/window")
        app.record_events()
        # A second window that is not one of the program's three labels.
        other = app.s("POST", "/window/new", {"type": "window"})["handle"]
        app.s("POST", "/window", {"handle": other})
        wait_until(lambda: app.execute("return !!window.__PELTO_BRIDGE__;"), 60, "the second page")
        app.record_events()
        got = app.invoke("plugin:event|emit", {"event": "voice-exchange", "payload": {"q": "a", "a": "b"}})
        assert got == {"ok": False, "error": "Command plugin:event|emit not allowed by ACL"}, got
        # The program's own commands are not gated.
        assert app.invoke("set_auth_token", {"token": "t"}) == {"ok": True, "value": None}

        app.s("POST", "/window", {"handle": main_handle})
        got = app.invoke("plugin:event|emit", {"event": "tovu-action", "payload": {"actions": [1, "둘"]}})
        assert got == {"ok": True, "value": None}, got
        want = ["tovu-action", {"actions": [1, "둘"]}]
        wait_until(lambda: want in app.events(), 60, "the event in the emitting window")
        app.s("POST", "/window", {"handle": other})
        wait_until(lambda: want in app.events(), 60, "the event in the other window")


def pages_of_other_origins_cannot_invoke_or_load():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        # A blank page in the same view reaches the handler but is refused.
        app.s("POST", "/url", {"url": "about:blank"}, timeout=20)
        assert app.execute("return location.href;") == "about:blank"
        for cmd, args, refusal in (
                ("set_auth_token", {"token": "stolen"}, "not one of the app's own"),
                ("plugin:log|log", {"level": "info", "message": "x"}, "Command plugin:log|log not allowed by ACL")):
            # The blank document may still be settling in; wait for an answer.
            got = wait_until(lambda: app.invoke(cmd, args), 60, "an answer on the blank page")
            assert got["ok"] is False and refusal in got["error"], got
        # Navigation away from the app is refused: the page stays.
        app.s("POST", "/url", {"url": "app://localhost/index.html"}, timeout=20)
        wait_until(lambda: app.execute("return !!window.__PELTO_BRIDGE__;"), 60, "the app page")
        app.execute("window.__stays = true;")
        for url in ("https://example.com/", "data:text/html,<p>x</p>", "file:///etc/hostname"):
            app.execute("location.href = arguments[0];", url)
            wait_until(lambda: app.execute("return document.readyState;") == "complete", 60, "ready")
            assert app.execute("return location.origin + '|' + window.__stays;") == "app://localhost|true", url


def link_clicks_go_to_the_url_opener():
    with Desktop() as desk:
        # A stand-in browser: the desktop's default handler for http(s) links.
        apps = Path(desk.env["XDG_DATA_HOME"]) / "applications"
        apps.mkdir(parents=True)
        opened = desk.tmp / "opened.txt"
        tool = desk.tmp / "fake-browser"
        tool.write_text(f"#!/bin/sh\necho \"$1\" >> {opened}\n")
        tool.chmod(0o755)
        (apps / "fake-browser.desktop").write_text(
            f"[Desktop Entry]\nType=Application\nName=Fake\nExec={tool} %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (Path(desk.env["XDG_CONFIG_HOME"]) / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
            "x-scheme-handler/http=fake-browser.desktop\n")
        with Pelto(desk) as app:
            app.switch_to("main")
            app.execute("""
              for (const [id, href, target] of [["blank", "https://example.com/a", "_blank"],
                                                ["plain", "https://example.com/b", ""],
                                                ["js", "javascript:void(0)", "_blank"],
                                                ["file", "file:///etc/hostname", "_blank"]]) {
                const a = document.createElement("a");
                a.id = id; a.href = href; a.textContent = id; if (target) a.target = target;
                a.style.display = "block";
                document.body.prepend(a);
              }""")
            app.click("#blank")
            wait_until(lambda: opened.exists() and "https://example.com/a" in opened.read_text(), 60,
                       "the link in the system browser")
            assert app.execute("return location.origin;") == "app://localhost"
            for el in ("#js", "#file", "#plain"):
                app.click(el)
            # The plain link tries to navigate in the window, which refuses it.
            wait_until(lambda: app.execute("return document.readyState;") == "complete", 60, "ready")
            assert app.execute("return location.origin;") == "app://localhost"
            # A Ctrl+click on the plain https link goes to the opener too.
            app.execute("""document.getElementById('plain').dispatchEvent(
                new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, ctrlKey: true}));""")
            wait_until(lambda: "https://example.com/b" in opened.read_text(), 60, "the ctrl-clicked link")
            text = opened.read_text()
            assert "javascript" not in text and "file:" not in text, text


def global_shortcuts_report_presses_and_releases():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        app.record_events()
        accel = "CommandOrControl+Shift+Space"
        assert app.invoke("plugin:global-shortcut|register", {"shortcut": accel}) == {"ok": True, "value": None}
        assert app.invoke("plugin:global-shortcut|is_registered", {"shortcut": accel}) == {"ok": True, "value": True}
        got = app.invoke("plugin:global-shortcut|register", {"shortcut": "Hyper+Q"})
        assert got["ok"] is False, got
        # NumLock on must not matter.
        desk.run(["xdotool", "key", "Num_Lock"])
        desk.run(["xdotool", "key", "ctrl+shift+space"])
        want = [["pelto://global-shortcut", {"shortcut": accel, "state": "Pressed"}],
                ["pelto://global-shortcut", {"shortcut": accel, "state": "Released"}]]
        wait_until(lambda: [e for e in app.events() if e[0] == "pelto://global-shortcut"] == want, 60,
                   "one press and one release")
        assert app.invoke("plugin:global-shortcut|unregister", {"shortcut": accel}) == {"ok": True, "value": None}
        desk.run(["xdotool", "key", "ctrl+shift+space"])
        assert app.invoke("plugin:global-shortcut|is_registered", {"shortcut": accel}) == {"ok": True, "value": False}
        assert len([e for e in app.events() if e[0] == "pelto://global-shortcut"]) == 2

        # A page's registrations end with the page: after a reload the new
        # page registers the key afresh and receives it.
        assert app.invoke("plugin:global-shortcut|register", {"shortcut": accel}) == {"ok": True, "value": None}
        app.execute("window.__oldPage = true; location.reload();")
        wait_until(lambda: app.execute("return !!window.__PELTO_BRIDGE__ && !window.__oldPage;"), 60,
                   "the page loaded again")
        app.record_events()
        assert app.invoke("plugin:global-shortcut|register", {"shortcut": accel}) == {"ok": True, "value": None}
        desk.run(["xdotool", "key", "ctrl+shift+space"])
        wait_until(lambda: [e for e in app.events() if e[0] == "pelto://global-shortcut"] == want, 20,
                   "the key after the reload")

        # The context menu offers nothing that navigates (so no reload): a
        # right click on the page opens no menu, one in a text field still
        # opens its editing menu.
        app.execute("""const input = document.createElement("input");
            input.style.cssText = "position: fixed; left: 0; top: 140px; width: 300px; height: 40px; z-index: 2000";
            document.body.append(input);
            window.__menus = 0;
            document.addEventListener("contextmenu", () => window.__menus++, true);""")
        main_win = desk.windows_named("PELTO")[0]
        pid = desk.window_pid(main_win)
        (x, y), _ = desk.geometry(main_win)
        desk.run(["xdotool", "mousemove", "--window", main_win, "500", "400", "click", "3"])
        wait_until(lambda: app.execute("return window.__menus;") == 1, 20, "the right click on the page")
        desk.run(["xdotool", "mousemove", "--window", main_win, "100", "160", "click", "3"])
        # The one menu on screen is the text field's, where that click was.
        wait_until(lambda: [(abs(mx - x - 100) < 30, abs(my - y - 160) < 30) for mx, my in desk.popup_menus(pid)]
                   == [(True, True)], 20, "the text field's menu")
        desk.run(["xdotool", "key", "Escape"])
        wait_until(lambda: not desk.popup_menus(pid), 20, "the menu to close")


def files_the_page_makes_are_saved_to_the_download_folder():
    with Desktop() as desk, Pelto(desk) as app:
        app.switch_to("main")
        downloads = Path(desk.env["HOME"]) / "Downloads"
        save = """const [text] = arguments;
            const url = URL.createObjectURL(new Blob([text], {type: "application/json"}));
            const a = document.createElement("a");
            a.href = url; a.download = "../tovu-data.json";
            document.body.appendChild(a); a.click(); a.remove();
            setTimeout(() => URL.revokeObjectURL(url), 1000);"""
        app.execute(save, '{"first": 1}')
        wait_until(lambda: (downloads / "tovu-data.json").exists()
                   and (downloads / "tovu-data.json").read_text() == '{"first": 1}', 60, "the saved file")
        # A second export keeps the first file.
        app.execute(save, '{"second": 2}')
        wait_until(lambda: (downloads / "tovu-data (2).json").exists()
                   and (downloads / "tovu-data (2).json").read_text() == '{"second": 2}', 60, "the second file")
        assert (downloads / "tovu-data.json").read_text() == '{"first": 1}'
        assert not (Path(desk.env["HOME"]).parent / "tovu-data.json").exists()
        assert app.execute("return location.origin;") == "app://localhost"

        # A name taken by a symbolic link, dangling or not, is never written
        # through: the file gets the next free name and the link's target
        # stays as it was.
        outside = desk.tmp / "outside"
        outside.mkdir()
        (outside / "kept.json").write_text("kept")
        for name, target, before in (("dangling.json", outside / "missing.json", None),
                                     ("linked.json", outside / "kept.json", "kept")):
            (downloads / name).symlink_to(target)
            app.execute(save.replace("../tovu-data.json", name), '{"third": 3}')
            saved = downloads / name.replace(".json", " (2).json")
            wait_until(lambda: saved.exists() and saved.read_text() == '{"third": 3}', 30, f"the file beside {name}")
            assert (downloads / name).is_symlink() and os.readlink(downloads / name) == str(target)
            assert (target.read_text() if target.exists() else None) == before, name
        # A name longer than a file name may be (255 bytes) is shortened to
        # fit, keeping its extension: 83 three-byte characters and ".json".
        long_stem = "내보내기" * 30
        app.execute(save.replace("../tovu-data.json", long_stem + ".json"), '{"long": 4}')
        short = downloads / (long_stem[:83] + ".json")
        wait_until(lambda: short.exists() and short.read_text() == '{"long": 4}', 30, "the file with the long name")
        # The partial files are gone from the program's own folder.
        partial = Path(desk.env["XDG_DATA_HOME"]) / "com.varn.app" / "downloads"
        wait_until(lambda: not any(partial.iterdir()), 20, "the partial downloads removed")


if __name__ == "__main__":
    main({
        "invoke_resolves_and_rejects_with_exact_texts": invoke_resolves_and_rejects_with_exact_texts,
        "deeply_nested_messages_are_refused_and_the_program_answers_on":
            deeply_nested_messages_are_refused_and_the_program_answers_on,
        "events_reach_every_window_and_other_windows_are_refused": events_reach_every_window_and_other_windows_are_refused,
        "pages_of_other_origins_cannot_invoke_or_load": pages_of_other_origins_cannot_invoke_or_load,
        "link_clicks_go_to_the_url_opener": link_clicks_go_to_the_url_opener,
        "global_shortcuts_report_presses_and_releases": global_shortcuts_report_presses_and_releases,
        "files_the_page_makes_are_saved_to_the_download_folder": files_the_page_makes_are_saved_to_the_download_folder,
    })
