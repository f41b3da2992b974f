import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireBridgeEvent, resetBridge } from "../../test/fakeBridge";
import { keys } from "../../store/storage";
import { todayString } from "../../store/dates";
import { Helm } from "../Helm";
import { LearnedMap } from "./LearnedMap";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).bridgeModule);

const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const view = (c: HTMLElement) => c.querySelector("main.helm, .peltograph")!.className;

/** A stored log of today: newest first. */
const storeLog = (entries: [string, string][]) =>
  put({
    [keys.rawLog]: JSON.stringify({
      date: todayString(),
      log: entries.map(([app, time]) => ({ app, title: "t", time })),
    }),
  });

beforeEach(() => resetBridge());
afterEach(() => vi.useRealTimers());

describe("report view", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
  });

  it("counts today's runs of 5 minutes or more as main time until escapes are recorded", () => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    put({ [keys.mainTask]: "사업계획서", [keys.appName]: "토부", [keys.userTitle]: "" });
    storeLog([
      ["YouTube", "09:40:00"],
      ["Slack", "09:37:00"],
      ["Code", "09:10:00"],
    ]);
    const { container } = render(<Helm />);
    act(() => fireBridgeEvent("tray-nav", "report"));
    expect(view(container)).toContain("reportview");
    expect(screen.getByRole("heading").textContent).toBe("오늘의 리포트");
    expect(screen.getByText("12월 17일, 목요일")).toBeTruthy();
    // Code 27m and YouTube 20m; Slack's 3 minutes are left out.
    expect(screen.getByText("메인 업무: 사업계획서 · 총 47m")).toBeTruthy();
    expect(screen.getByText("100%")).toBeTruthy();
    expect(container.querySelector(".seg-main")!.textContent).toBe("메인 47m");
    expect(container.querySelector(".seg-escape")).toBeNull();
    expect(container.querySelector(".seg-rest")).toBeNull();
    expect(screen.getByText("감지된 도피가 없어요")).toBeTruthy();
    expect(container.querySelector(".report-label-note")!.textContent).toBe("· 토부 제안");
    expect(screen.getByText("대화가 쌓이면 토부가 내일 먼저 정할 것들을 제안해드려요.")).toBeTruthy();
    expect(screen.getByText("대표님, 오늘은 흐트러짐 없이 집중하고 계세요. 이대로만 가요.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "수정" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "→ 노션으로 보내기" }) as HTMLButtonElement).disabled).toBe(true);
    click("닫기");
    expect(view(container)).toContain("chatview");
  });

  it("an empty day: 0 %, the rest segment over the whole bar, no main task set", () => {
    vi.setSystemTime(new Date(2026, 11, 17, 10, 0));
    put({ [keys.onboarded]: "1" });
    const { container } = render(<Helm />);
    act(() => fireBridgeEvent("tray-nav", "report"));
    expect(screen.getByText("메인 업무: 미설정 · 총 0m")).toBeTruthy();
    expect(screen.getByText("0%")).toBeTruthy();
    const segs = [...container.querySelectorAll(".report-bar .seg")];
    expect(segs.map((s) => [s.className, (s as HTMLElement).style.width])).toEqual([["seg seg-rest", "100%"]]);
    expect([...container.querySelectorAll(".lg")].map((l) => l.textContent)).toEqual(["메인", "도피", "기타"]);
    click("뒤로");
    expect(view(container)).toContain("chatview");
  });
});

describe("report figures on the page", () => {
  // Escapes are recorded by the judgement; here the flags are given through the coaching hook.
  it.each([
    [
      "30 main and 10 escape minutes",
      [["Code", 30], ["YouTube", 10]] as [string, number][],
      { main: "메인 30m", escape: "도피 10m", mainW: "75%", escW: "25%", focus: "75%" },
      "대표님, 1번 잠깐 새긴 했지만 다시 돌아오셨어요. 충분히 잘하고 있어요.",
    ],
    [
      "an escape share of 12 % has no label",
      [["Code", 44], ["YouTube", 6]] as [string, number][],
      { main: "메인 44m", escape: "", mainW: "88%", escW: "12%", focus: "88%" },
      "대표님, 1번 잠깐 새긴 했지만 다시 돌아오셨어요. 충분히 잘하고 있어요.",
    ],
  ])("%s", async (_n, runs, want, comment) => {
    const { container } = await renderReport(runs, { YouTube: true });
    const main = container.querySelector<HTMLElement>(".seg-main")!;
    const esc = container.querySelector<HTMLElement>(".seg-escape")!;
    expect([main.textContent, main.style.width, esc.textContent, esc.style.width]).toEqual([
      want.main,
      want.mainW,
      want.escape,
      want.escW,
    ]);
    expect(screen.getByText(want.focus)).toBeTruthy();
    expect(screen.getByText(comment)).toBeTruthy();
  });

  it("two escape runs of one app, 40 and 20 minutes, take ranks 1 and 2", async () => {
    const { container } = await renderReport(
      [
        ["YouTube", 20],
        ["Code", 60],
        ["YouTube", 40],
      ],
      { YouTube: true },
    );
    const rows = [...container.querySelectorAll(".top-row")].map((r) => {
      const bar = r.querySelector<HTMLElement>(".top-bar")!;
      return [r.querySelector(".top-rank")!.textContent, r.querySelector(".top-app")!.textContent, bar.style.width, bar.style.opacity, r.querySelector(".top-min")!.textContent];
    });
    expect(rows).toEqual([
      ["1", "YouTube", "100%", "1", "40m"],
      ["2", "YouTube", "50%", "0.75", "20m"],
    ]);
    expect(screen.getByText("대표님, 2번 잠깐 새긴 했지만 다시 돌아오셨어요. 충분히 잘하고 있어요.")).toBeTruthy();
  });
});

/** Renders the report with given runs (consecutive, from 08:00) and escape flags. */
async function renderReport(runs: [string, number][], flags: Record<string, boolean>) {
  const { ReportView } = await import("./ReportView");
  const { HelmContext } = await import("../HelmContext");
  let t = 8 * 60;
  const appRuns = runs.map(([app, dur]) => {
    const start = `${String(Math.floor(t / 60)).padStart(2, "0")}:${String(t % 60).padStart(2, "0")}:00`;
    t += dur;
    return { app, start, dur };
  });
  const setView = vi.fn();
  const api = {
    setView,
    plan: { currentMainTask: "X" },
    settings: { settings: { appName: "", userTitle: "대표님" } },
    coaching: { appRuns, escapeFlags: flags },
  } as unknown as import("../HelmContext").HelmApi;
  return render(
    <HelmContext.Provider value={api}>
      <ReportView />
    </HelmContext.Provider>,
  );
}

describe("end-of-day banner", () => {
  const AWAY = "이만 마무리하시나요? 오늘 리포트로 정리해드릴게요.";
  const AT_WORK = "오늘 하루, 마무리해볼까요? 리포트로 정리해드릴게요.";

  it("shows from the end of work, opens the report and stays away until the next day", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 17, 17, 59));
    put({ [keys.mainTask]: "X" });
    const { container, unmount } = render(<Helm />);
    expect(screen.queryByText(AT_WORK)).toBeNull();
    vi.setSystemTime(new Date(2026, 11, 17, 18, 0));
    act(() => fireBridgeEvent("active-window", { app: "Code", title: "a" }));
    expect(screen.getByText(AT_WORK)).toBeTruthy();
    click("리포트 보기");
    expect(view(container)).toContain("reportview");
    expect(window.localStorage.getItem(keys.reportSeen)).toBe("2026-12-17");
    click("뒤로");
    expect(screen.queryByText(AT_WORK)).toBeNull();
    unmount();

    // The next day, read again at mount.
    vi.setSystemTime(new Date(2026, 11, 18, 19, 0));
    render(<Helm />);
    expect(screen.getByText(AT_WORK)).toBeTruthy();
  });

  it("shows 90 minutes early while away; × only dismisses", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 17, 16, 30));
    put({ [keys.mainTask]: "X", [keys.offWork]: "1080" });
    storeLog([["자리 비움", "16:20:00"]]);
    const { container } = render(<Helm />);
    expect(screen.getByText(AWAY)).toBeTruthy();
    click("나중에");
    expect(screen.queryByText(AWAY)).toBeNull();
    expect(view(container)).toContain("chatview");
    expect(window.localStorage.getItem(keys.reportSeen)).toBe("2026-12-17");
  });

  it("uses the stored end of work", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 17, 9, 0));
    put({ [keys.mainTask]: "X", [keys.offWork]: "540", [keys.reportSeen]: "2026-12-16" });
    render(<Helm />);
    expect(screen.getByText(AT_WORK)).toBeTruthy();
  });
});

describe("tray-nav", () => {
  it("switches from onboarding to the settings view", () => {
    const { container } = render(<Helm />);
    expect(view(container)).toContain("obview");
    act(() => fireBridgeEvent("tray-nav", "settings"));
    expect(view(container)).toContain("settingsview");
  });
});

describe("learned map", () => {
  let frames: FrameRequestCallback[];
  beforeEach(() => {
    frames = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const noContext = () => vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);

  it("with only the user: the empty-data overlay, the legend, no loop without a 2D context", () => {
    noContext();
    const onClose = vi.fn();
    const { container } = render(<LearnedMap onClose={onClose} />);
    expect(screen.getByRole("heading").textContent).toBe("PELTO가 나에 대해 배운 것");
    expect(screen.getByText("활동·업무·도피·예외가 쌓일수록 지도가 자라나요")).toBeTruthy();
    expect(screen.getByText("아직 데이터가 적어요. PELTO와 며칠 일하면 여기에 나만의 지도가 그려져요.")).toBeTruthy();
    const legend = [...container.querySelectorAll(".graph-legend li")];
    expect(legend.map((l) => l.textContent)).toEqual(["나", "메인 업무", "활동", "도피", "앱", "예외 사유"]);
    expect(legend.map((l) => l.querySelector<HTMLElement>(".graph-dot")!.style.background)).toEqual([
      "rgb(179, 157, 255)",
      "rgb(110, 168, 255)",
      "rgb(95, 224, 192)",
      "rgb(255, 206, 107)",
      "rgb(170, 178, 204)",
      "rgb(255, 143, 174)",
    ]);
    expect(frames).toHaveLength(0);
    click("닫기");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("hover names the node's type and label; a miss hides the tooltip", () => {
    noContext();
    vi.spyOn(Math, "random").mockReturnValue(0.5); // every node at the centre
    put({ [keys.mainTasks]: '["사업계획서"]' });
    const { container } = render(<LearnedMap onClose={() => {}} />);
    expect(container.querySelector(".graph-empty")).toBeNull();
    const canvas = container.querySelector("canvas")!;
    fireEvent.mouseMove(canvas, { clientX: 3, clientY: 0 });
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("나 나");
    expect([tip.style.left, tip.style.top]).toEqual(["15px", "12px"]);
    expect(tip.querySelector("span")!.style.color).toBe("rgb(179, 157, 255)");
    fireEvent.mouseMove(canvas, { clientX: 40, clientY: 40 });
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("animates every frame and stops with its listeners when closed", () => {
    const ctx = new Proxy(
      {},
      { get: (_t, p) => (p === "createRadialGradient" ? () => ({ addColorStop() {} }) : () => {}), set: () => true },
    );
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(ctx as unknown as RenderingContext);
    const removed = vi.spyOn(window, "removeEventListener");
    put({ [keys.mainTasks]: '["A","B"]' });
    const { unmount } = render(<LearnedMap onClose={() => {}} />);
    expect(frames).toHaveLength(1);
    act(() => frames[0](0));
    act(() => frames[1](16));
    expect(frames).toHaveLength(3);
    unmount();
    expect(window.cancelAnimationFrame).toHaveBeenCalled();
    expect(removed.mock.calls.some(([type]) => type === "resize")).toBe(true);
  });
});
