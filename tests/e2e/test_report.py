"""The daily report and the learned map on the real program: the tray's
"오늘 보기" opens the report over the signed-in main view, the report reads
the stored day's activity, and the learned map draws the stored main tasks,
sessions and exception reasons on its canvas."""

import json
import os
from pathlib import Path

from harness import Backend, Desktop, Pelto, main, sign_up_and_onboard, wait_until
from test_tray_windows import choose, program_pid

SHOTS = os.environ.get("PELTO_REPORT_SHOTS")

# Today's log as the main window keeps it, written before sign-in so that
# `Helm` loads it at mount: Code for 30 minutes until 10 minutes ago, then a
# browser until now (newest first). Times are local.
SEED_LOG = """
const pad = (n) => String(n).padStart(2, "0");
const now = new Date();
const at = (minAgo) => {
  const d = new Date(now.getTime() - minAgo * 60000);
  return d.getDate() === now.getDate() ? `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}` : "00:00:00";
};
const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
localStorage.setItem("tovu.rawLog", JSON.stringify({ date: today, log: [
  { app: "Firefox", title: "뉴스", time: at(10) },
  { app: "Code", title: "plan.md", time: at(40) },
]}));
"""


def shot(app: Pelto, name: str) -> None:
    if SHOTS:
        app.screenshot(Path(SHOTS) / f"{name}.png")


def canvas_has_drawing(app: Pelto) -> bool:
    return app.execute("""
        const c = document.querySelector('.graph-canvas');
        if (!c || c.width === 0 || c.height === 0) return false;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true;
        return false;""")


def tray_report_and_learned_map():
    with Desktop(tray=True) as desk, Backend(desk), Pelto(desk) as app:
        app.switch_to("main")
        app.wait_for_css(".login")
        app.execute(SEED_LOG)
        sign_up_and_onboard(app, "Q3 사업계획서")

        # The tray's "오늘 보기" switches the view to the report.
        choose(desk, program_pid(desk), "report")
        app.wait_for_css("main.reportview")
        assert app.text(".report-title") == "오늘의 리포트"
        sub = app.text(".report-sub")
        assert sub.startswith("메인 업무: Q3 사업계획서 · 총 "), sub
        # Main time (or, just after midnight, the empty day's rest segment) fills the bar.
        segments = app.execute("return [...document.querySelectorAll('.report-bar .seg')].map(s => s.className);")
        assert segments in (["seg seg-main"], ["seg seg-rest"]), segments
        assert app.text(".report-focus-value").endswith("%")
        assert app.text(".report-empty") == "감지된 도피가 없어요"
        shot(app, "report")
        app.click(".report-actions .btn-ghost")  # 닫기
        app.wait_for_css("main.chatview")

        # The learned map, from the account menu, with stored data.
        app.execute("""
            localStorage.setItem("tovu.aiSessions", JSON.stringify({date: "2026-01-01", sessions: [
              {label: "문서 작업", category: "main", start: "09:00", end: "09:40", apps: ["Code"]},
              {label: "뉴스", category: "escape", start: "09:40", end: "09:50", apps: ["Firefox"]}]}));
            localStorage.setItem("tovu.exceptions", JSON.stringify([
              {reason: "자료 조사", app: "Firefox", at: new Date().toISOString()}]));""")
        app.click(".account-btn")
        app.click(".account-menu button:nth-child(2)")  # 내 지도
        app.wait_for_css(".peltograph .graph-canvas")
        assert app.text(".graph-title") == "PELTO가 나에 대해 배운 것"
        assert app.find(".graph-empty") is None
        wait_until(lambda: canvas_has_drawing(app), 60, "the graph on the canvas")
        legend = app.execute("return [...document.querySelectorAll('.graph-legend li')].map(l => l.textContent);")
        assert legend == ["나", "메인 업무", "활동", "도피", "앱", "예외 사유"], json.dumps(legend, ensure_ascii=False)
        shot(app, "map")
        app.click(".graph-header .btn-ghost")  # 닫기
        app.wait_for_css("main.chatview")


if __name__ == "__main__":
    main({"tray_report_and_learned_map": tray_report_and_learned_map})
