// The main window's frame: title bar, sign-in gate and the sign-in-again toast.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeModule, resetBridge } from "../test/fakeBridge";
import { aSession, fakeAuth, resetAuth, setSession } from "../test/fakeAuth";
import { AuthGate } from "./AuthGate";
import { AuthToast } from "./AuthToast";
import { flagAuthNeeded } from "./auth";
import { TitleBar } from "./TitleBar";
import { pageView } from "./view";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../test/fakeAuth")).authModule);

beforeEach(() => {
  resetBridge();
  resetAuth();
});

describe("pageView", () => {
  const cases: [string, string][] = [
    ["?view=nudge", "nudge"],
    ["?view=voice", "voice"],
    ["?view=report", "main"],
    ["?view=Voice", "main"],
    ["?view=", "main"],
    ["", "main"],
    ["?x=1&view=voice", "voice"],
  ];
  it.each(cases)("%s shows the %s view", (search, view) => expect(pageView(search)).toBe(view));
});

describe("TitleBar", () => {
  it("marks the bar and brand as the drag region and drives the window from its buttons", () => {
    const { container } = render(<TitleBar />);
    const bar = container.querySelector(".titlebar")!;
    expect(bar.hasAttribute("data-pelto-drag-region")).toBe(true);
    expect(container.querySelector(".titlebar-brand")!.hasAttribute("data-pelto-drag-region")).toBe(true);
    expect(bar.textContent).toContain("PELTO");
    const buttons: [string, string, keyof typeof bridgeModule.currentWindow][] = [
      ["최소화", "최소화", "minimize"],
      ["최대화", "최대화", "toggleMaximize"],
      ["닫기", "닫기(트레이로 숨김)", "close"],
    ];
    for (const [label, tooltip, op] of buttons) {
      const b = screen.getByRole("button", { name: label });
      expect(b.title).toBe(tooltip);
      expect(b.hasAttribute("data-pelto-drag-region")).toBe(false);
      fireEvent.click(b);
      expect(bridgeModule.currentWindow[op]).toHaveBeenCalled();
    }
  });
});

describe("AuthGate", () => {
  it("shows nothing until the session is read, then follows sign-in and sign-out", async () => {
    let answer: (v: unknown) => void = () => {};
    fakeAuth.getSession.mockReturnValueOnce(new Promise((r) => (answer = r)) as never);
    const { container, unmount } = render(
      <AuthGate>
        <div className="app">app</div>
      </AuthGate>,
    );
    expect(container.innerHTML).toBe("");
    await act(async () => answer({ data: { session: null }, error: null }));
    expect(container.querySelector(".login")).not.toBeNull();
    act(() => setSession(aSession()));
    expect(screen.getByText("app")).toBeTruthy();
    act(() => setSession(null));
    expect(container.querySelector(".login")).not.toBeNull();
    unmount();
    expect(() => setSession(aSession())).not.toThrow();
  });

  it("a stored session shows the app without the sign-in page", async () => {
    resetAuth(aSession());
    const { container } = render(
      <AuthGate>
        <div className="app">app</div>
      </AuthGate>,
    );
    await screen.findByText("app");
    expect(container.querySelector(".login")).toBeNull();
  });
});

describe("AuthToast", () => {
  it("appears on a login error, signs out from its button and stays until closed", async () => {
    resetAuth(aSession());
    render(<AuthToast />);
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => flagAuthNeeded("요청 실패: timeout"));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => flagAuthNeeded("로그인이 필요해요 (인증 토큰 없음)"));
    expect(screen.getByRole("alert").textContent).toContain("로그인 인증이 필요해요 — 다시 로그인 해주세요");
    fireEvent.click(screen.getByRole("button", { name: "로그인" }));
    await waitFor(() => expect(fakeAuth.signOut).toHaveBeenCalled());
    act(() => setSession(aSession("again")));
    expect(screen.getByRole("alert")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "닫기" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
