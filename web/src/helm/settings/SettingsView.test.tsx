import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { bridgeModule, fireBridgeEvent, invoke, resetBridge } from "../../test/fakeBridge";
import { aSession, fakeAuth, resetAuth } from "../../test/fakeAuth";
import { previewVoice, type SpeechOptions } from "../../speech/SpeechOutput";
import { keys } from "../../store/storage";
import { todayString } from "../../store/dates";
import { Helm } from "../Helm";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../../test/fakeAuth")).authModule);
vi.mock("../../speech/SpeechOutput", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../speech/SpeechOutput")>()),
  previewVoice: vi.fn(async () => {}),
}));

const { autostart, globalShortcut } = bridgeModule;
const put = (entries: Record<string, string>) => {
  for (const [k, v] of Object.entries(entries)) window.localStorage.setItem(k, v);
};
const stored = (key: string) => window.localStorage.getItem(key);
const button = (name: string) => screen.getByRole("button", { name });
const click = (name: string) => fireEvent.click(button(name));
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));

/** Renders `Helm` on the chat view and opens the settings on the given tab. */
async function openSettings(tabName?: string) {
  put({ [keys.mainTask]: "A", [keys.mainTasks]: '["A"]', [keys.onboarded]: "1", ...pending });
  const r = render(<Helm />);
  click("설정");
  if (tabName) tab(tabName);
  // Let the mount-time checks (start at login, e-mail, microphones) settle.
  await act(async () => {});
  return r;
}
let pending: Record<string, string> = {};

beforeEach(() => {
  pending = {};
  resetBridge();
  resetAuth(aSession("tok", "founder@example.com"));
  autostart.isEnabled.mockReset().mockResolvedValue(true);
  autostart.enable.mockReset().mockResolvedValue(undefined);
  autostart.disable.mockReset().mockResolvedValue(undefined);
  globalShortcut.register.mockReset().mockResolvedValue(undefined);
  globalShortcut.unregister.mockReset().mockResolvedValue(undefined);
  vi.mocked(previewVoice).mockReset().mockResolvedValue(undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute("data-theme");
});

describe("settings view", () => {
  it("lists the seven tabs after the back button and opens on the general tab", async () => {
    const { container } = await openSettings();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual([
      "일반",
      "수집 제외",
      "프라이버시",
      "알림",
      "음성·대화",
      "데이터",
      "계정",
    ]);
    expect(screen.getByRole("heading").textContent).toBe("일반");
    tab("프라이버시");
    expect(screen.getByRole("heading").textContent).toBe("로그가 어떻게 쌓이나요");
    click("뒤로");
    expect(container.querySelector("main.chatview")).not.toBeNull();
    // The tray's settings item keeps the last tab.
    act(() => fireBridgeEvent("tray-nav", "settings"));
    expect(screen.getByRole("heading").textContent).toBe("로그가 어떻게 쌓이나요");
  });

  it("edits the general settings and applies the theme to the page", async () => {
    await openSettings();
    fireEvent.change(screen.getByLabelText("서비스 이름"), { target: { value: "도비" } });
    expect(stored(keys.appName)).toBe("도비");
    expect(screen.getByText("도비이(가) 넛지·대화에서 나를 부르는 말")).toBeTruthy();
    expect(screen.getByText("도비 데스크톱")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("서비스 이름"), { target: { value: "" } });
    expect(stored(keys.appName)).toBe("");
    expect(screen.getByText("PELTO 데스크톱")).toBeTruthy();

    const seg = (group: string, name: string) =>
      within(screen.getByRole("group", { name: group })).getByRole("button", { name });
    fireEvent.click(seg("테마", "글래스"));
    expect(stored(keys.theme)).toBe("glass");
    expect(document.documentElement.getAttribute("data-theme")).toBe("glass");
    expect(seg("테마", "글래스").getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(seg("글자 크기", "크게"));
    expect(stored(keys.fontScale)).toBe("1.15");
    expect(seg("글자 크기", "크게").getAttribute("aria-pressed")).toBe("true");
    expect(seg("글자 크기", "보통").getAttribute("aria-pressed")).toBe("false");
  });
});

describe("start at login", () => {
  const cases: [string, boolean, boolean, boolean, string | null, boolean][] = [
    // name, enabled, flag stored, enable called, flag after, toggle shows
    ["first run: enables and writes the flag", false, false, true, "1", true],
    ["already enabled on a first run: no flag", true, false, false, null, true],
    ["disabled by the user after the first run stays off", false, true, false, "1", false],
    ["enabled with the flag", true, true, false, "1", true],
  ];
  it.each(cases)("%s", async (_n, enabled, flag, enableCalled, flagAfter, shown) => {
    autostart.isEnabled.mockResolvedValue(enabled);
    if (flag) pending = { [keys.autostartInit]: "1" };
    await openSettings();
    const toggle = screen.getByRole("switch", { name: "시작 시 자동 실행" });
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe(String(shown)));
    expect(autostart.enable).toHaveBeenCalledTimes(enableCalled ? 1 : 0);
    expect(stored(keys.autostartInit)).toBe(flagAfter);
  });

  it("a failing check leaves the toggle off; the toggle flips the entry and logs failures", async () => {
    autostart.isEnabled.mockRejectedValue("no entry");
    await openSettings();
    const toggle = screen.getByRole("switch", { name: "시작 시 자동 실행" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(stored(keys.autostartInit)).toBeNull();

    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    expect(autostart.enable).toHaveBeenCalledTimes(1);

    // A failure is logged, keeps the toggle and is shown in the row in Korean
    // until the next toggle succeeds.
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    autostart.disable.mockRejectedValue("시작 프로그램 해제 실패: Permission denied");
    fireEvent.click(toggle);
    await waitFor(() =>
      expect(err).toHaveBeenCalledWith("autostart error:", "시작 프로그램 해제 실패: Permission denied"),
    );
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect((await screen.findByRole("alert")).textContent).toBe("자동 실행을 끄지 못했어요");
    autostart.disable.mockResolvedValue(undefined);
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    expect(screen.queryByRole("alert")).toBeNull();
    autostart.enable.mockRejectedValue("시작 프로그램 등록 실패: Read-only file system");
    fireEvent.click(toggle);
    expect((await screen.findByRole("alert")).textContent).toBe("자동 실행을 켜지 못했어요");
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    // The toggle never touches the first-run flag.
    expect(stored(keys.autostartInit)).toBeNull();
  });
});

describe("voice hot key", () => {
  const hotkey = () => screen.getByRole("button", { name: "음성 호출 단축키" });

  it("shows the default, captures a new accelerator and moves the registration", async () => {
    const { unmount } = await openSettings("음성·대화");
    expect(hotkey().textContent).toBe("Ctrl + Shift + Space");
    expect(globalShortcut.register).toHaveBeenCalledWith("CommandOrControl+Shift+Space", expect.any(Function));

    fireEvent.click(hotkey());
    expect(hotkey().textContent).toBe("키를 누르세요…");
    expect(fireEvent.keyDown(hotkey(), { key: "Shift", shiftKey: true })).toBe(false);
    expect(hotkey().textContent).toBe("키를 누르세요…");
    fireEvent.keyDown(hotkey(), { key: "k", ctrlKey: true, altKey: true });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("CommandOrControl+Alt+K"));
    expect(hotkey().textContent).toBe("Ctrl + Alt + K");
    expect(globalShortcut.unregister).toHaveBeenCalledWith("CommandOrControl+Shift+Space");
    expect(globalShortcut.register).toHaveBeenLastCalledWith("CommandOrControl+Alt+K", expect.any(Function));

    // Keys outside capture change nothing; leaving the button ends capture unchanged.
    fireEvent.keyDown(hotkey(), { key: "x" });
    expect(stored(keys.voiceHotkey)).toBe("CommandOrControl+Alt+K");
    fireEvent.click(hotkey());
    fireEvent.blur(hotkey());
    fireEvent.keyDown(hotkey(), { key: " ", altKey: true });
    expect(hotkey().textContent).toBe("Ctrl + Alt + K");
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: " ", altKey: true });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("Alt+Space"));

    // Signing out (Helm removed) unregisters the hot key.
    unmount();
    await waitFor(() => expect(globalShortcut.unregister).toHaveBeenLastCalledWith("Alt+Space"));
  });

  it("opens the voice widget on presses only and ignores failures", async () => {
    await openSettings();
    const handler = globalShortcut.register.mock.calls[0][1];
    invoke.mockRejectedValue("no window");
    handler({ shortcut: "CommandOrControl+Shift+Space", state: "Released" });
    expect(invoke).not.toHaveBeenCalledWith("toggle_voice");
    handler({ shortcut: "CommandOrControl+Shift+Space", state: "Pressed" });
    expect(invoke).toHaveBeenCalledWith("toggle_voice");
    await act(async () => {});
  });

  it("Escape ends capture without change, with or without modifiers", async () => {
    await openSettings("음성·대화");
    for (const mods of [{}, { ctrlKey: true, shiftKey: true }]) {
      fireEvent.click(hotkey());
      expect(fireEvent.keyDown(hotkey(), { key: "Escape", ...mods })).toBe(false);
      expect(hotkey().textContent).toBe("Ctrl + Shift + Space");
    }
    await act(async () => {});
    expect(stored(keys.voiceHotkey)).toBeNull();
    expect(globalShortcut.register.mock.calls.map(([acc]) => acc)).toEqual(["CommandOrControl+Shift+Space"]);
    expect(globalShortcut.unregister).not.toHaveBeenCalled();
  });

  it("a refused accelerator keeps the previous one registered and shows the refusal in the row", async () => {
    const refusal = "잘못된 단축키: CommandOrControl+Shift+!";
    globalShortcut.register.mockImplementation(async (acc: string) => {
      if (acc.endsWith("!")) throw refusal;
    });
    await openSettings("음성·대화");
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: "!", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(refusal));
    expect(stored(keys.voiceHotkey)).toBeNull();
    expect(hotkey().textContent).toBe("Ctrl + Shift + Space");
    expect(globalShortcut.register.mock.calls.map(([acc]) => acc)).toEqual([
      "CommandOrControl+Shift+Space",
      "CommandOrControl+Shift+!",
      "CommandOrControl+Shift+Space",
    ]);
    // The refusal stays in the row after leaving the tab; an accepted key clears it.
    tab("일반");
    tab("음성·대화");
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: "k", ctrlKey: true, altKey: true });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("CommandOrControl+Alt+K"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Super held with a key captures Super and the key, as this engine reports them", async () => {
    await openSettings("음성·대화");
    fireEvent.click(hotkey());
    // This engine names the key "Super" (code "OSLeft") and sets no metaKey while it is held.
    expect(fireEvent.keyDown(hotkey(), { key: "Super", code: "OSLeft" })).toBe(false);
    expect(hotkey().textContent).toBe("키를 누르세요…");
    fireEvent.keyDown(hotkey(), { key: "v", code: "KeyV" });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("Super+V"));
    expect(hotkey().textContent).toBe("Win + V");
    expect(globalShortcut.register).toHaveBeenLastCalledWith("Super+V", expect.any(Function));
    fireEvent.keyUp(hotkey(), { key: "Super", code: "OSLeft" });

    // AltGraph pressed alone keeps capturing too.
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: "AltGraph", code: "AltRight" });
    expect(hotkey().textContent).toBe("키를 누르세요…");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each<[string, { key: string; shiftKey?: boolean }, string]>([
    ["Tab", { key: "Tab" }, "Tab"],
    ["a", { key: "a" }, "A"],
    ["space bar", { key: " " }, "Space"],
    // Shift alone is no modifier: it only changes what the key types.
    ["Shift+a", { key: "A", shiftKey: true }, "Shift+A"],
    ["Shift+1", { key: "!", shiftKey: true }, "Shift+!"],
    ["Shift+space bar", { key: " ", shiftKey: true }, "Shift+Space"],
    ["Shift+Tab", { key: "Tab", shiftKey: true }, "Shift+Tab"],
  ])("a key without a modifier (%s) is refused and the stored key kept", async (_name, press, accelerator) => {
    put({ [keys.voiceHotkey]: "Super+V" });
    await openSettings("음성·대화");
    fireEvent.click(hotkey());
    expect(fireEvent.keyDown(hotkey(), press)).toBe(false);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(`잘못된 단축키: ${accelerator}`));
    expect(hotkey().textContent).toBe("Win + V");
    expect(stored(keys.voiceHotkey)).toBe("Super+V");
    // Only the stored key is held by the desktop.
    expect(globalShortcut.register.mock.calls.map(([acc]) => acc).filter((a) => a !== "Super+V")).toEqual([]);
    expect(globalShortcut.unregister).not.toHaveBeenCalled();

    // F1 to F24 need no modifier, and may have Shift alone.
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: "F9" });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("F9"));
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(hotkey());
    fireEvent.keyDown(hotkey(), { key: "F9", shiftKey: true });
    await waitFor(() => expect(stored(keys.voiceHotkey)).toBe("Shift+F9"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each(["A", "Shift+A"])("a stored key without a modifier (%s) is not taken from other programs", async (acc) => {
    put({ [keys.voiceHotkey]: acc });
    await openSettings("음성·대화");
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(`잘못된 단축키: ${acc}`));
    expect(globalShortcut.register).not.toHaveBeenCalled();
  });

  it("a refused stored accelerator is shown as refused", async () => {
    globalShortcut.register.mockRejectedValue("다른 프로그램이 이미 쓰고 있는 단축키예요: CommandOrControl+Shift+Space");
    await openSettings("음성·대화");
    expect(hotkey().textContent).toBe("Ctrl + Shift + Space");
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(
        "다른 프로그램이 이미 쓰고 있는 단축키예요: CommandOrControl+Shift+Space",
      ),
    );
  });
});

describe("notification tab", () => {
  const field = () => screen.getByLabelText("도피 감지 임계값 (분)") as HTMLInputElement;

  it("escape threshold: presets, typing within range, clamping when leaving", async () => {
    await openSettings("알림");
    expect(field().value).toBe("30");
    fireEvent.change(field(), { target: { value: "200" } });
    expect(stored(keys.escapeMin)).toBeNull();
    fireEvent.blur(field());
    expect(stored(keys.escapeMin)).toBe("180");
    expect(field().value).toBe("180");

    fireEvent.change(field(), { target: { value: "2.5" } });
    expect(stored(keys.escapeMin)).toBe("2.5");
    fireEvent.change(field(), { target: { value: "" } });
    fireEvent.blur(field());
    expect(field().value).toBe("2.5");

    fireEvent.click(within(screen.getByRole("group", { name: "도피 감지 임계값" })).getByRole("button", { name: "45분" }));
    expect(stored(keys.escapeMin)).toBe("45");
    expect(field().value).toBe("45");
  });

  it("tone, toggles, frequency, end-of-day time and focus mode", async () => {
    put({ [keys.userTitle]: "사장님" });
    await openSettings("알림");
    expect(screen.getByText('다정한 멘토 — "잠깐만요, 사장님"')).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: '직설적 코치 — "30분째 딴짓 중이에요"' }));
    expect(stored(keys.tone)).toBe("coach");

    fireEvent.click(screen.getByRole("switch", { name: "음성으로 말 걸기" }));
    expect(stored(keys.voiceNudge)).toBe("0");
    expect(screen.getByRole("group", { name: "말 거는 빈도" })).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "말 거는 빈도" })).getByRole("button", { name: "자주" }));
    expect(stored(keys.chatterFreq)).toBe("high");
    fireEvent.click(screen.getByRole("switch", { name: "반가운 한마디" }));
    expect(stored(keys.chatter)).toBe("0");
    expect(screen.queryByRole("group", { name: "말 거는 빈도" })).toBeNull();

    fireEvent.change(screen.getByLabelText("넛지 표시 시간"), { target: { value: "9" } });
    expect(stored(keys.nudgeSec)).toBe("9");
    expect(screen.getByText("넛지가 자동으로 사라지기까지 · 9초")).toBeTruthy();

    const time = screen.getByLabelText("하루 마무리 알림") as HTMLInputElement;
    expect(time.value).toBe("18:00");
    fireEvent.change(time, { target: { value: "17:45" } });
    expect(stored(keys.offWork)).toBe("1065");
    fireEvent.change(time, { target: { value: "" } });
    expect(stored(keys.offWork)).toBe("1065");
    // Typed digit by digit: only the complete time is stored, and shown as HH:MM.
    const writes = vi.spyOn(Storage.prototype, "setItem");
    for (const typed of ["1", "19", "193", "1930"]) fireEvent.change(time, { target: { value: typed } });
    expect(writes.mock.calls.filter(([k]) => k === keys.offWork)).toEqual([[keys.offWork, "1170"]]);
    expect(time.value).toBe("19:30");
    // An unfinished or impossible time is dropped on leaving the field.
    fireEvent.change(time, { target: { value: "25:1" } });
    fireEvent.blur(time);
    expect(time.value).toBe("19:30");
    expect(stored(keys.offWork)).toBe("1170");

    const focus = screen.getByRole("switch", { name: "집중 모드" });
    expect(focus.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(focus);
    expect(focus.getAttribute("aria-checked")).toBe("true");
    // The same flag as the tray's pause.
    act(() => fireBridgeEvent("tray-pause", null));
    expect(focus.getAttribute("aria-checked")).toBe("false");
  });
});

describe("voice tab", () => {
  it("picks a voice, previews it at the stored rate and shows the playing state", async () => {
    put({ [keys.voiceRate]: "1.3" });
    await openSettings("음성·대화");
    expect(screen.getByText("말하기 속도 · 1.3배")).toBeTruthy();
    const picker = button("음성 답변 목소리");
    expect(picker.textContent).toBe("Kore — 단정·차분 ▾");
    fireEvent.click(picker);
    const list = screen.getByRole("listbox");
    expect(within(list).getAllByRole("option")).toHaveLength(30);
    expect(within(list).getByRole("option", { selected: true }).textContent).toBe("✓Kore — 단정·차분");
    fireEvent.click(within(list).getByRole("button", { name: "Puck — 경쾌·활기" }));
    expect(stored(keys.ttsVoice)).toBe("Puck");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(previewVoice).toHaveBeenLastCalledWith("Puck", expect.objectContaining({ rate: 1.3 }));

    const preview = button("미리듣기") as HTMLButtonElement;
    expect(preview.textContent).toBe("♪");
    expect(preview.disabled).toBe(true);
    const opts = vi.mocked(previewVoice).mock.calls[0][1] as SpeechOptions;
    act(() => opts.onEnd?.());
    expect(preview.textContent).toBe("▶");
    fireEvent.click(preview);
    expect(previewVoice).toHaveBeenCalledTimes(2);

    // A press outside closes the list.
    fireEvent.click(picker);
    expect(screen.getByRole("listbox")).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("shows a stored voice missing from the list by its name", async () => {
    put({ [keys.ttsVoice]: "Nova" });
    await openSettings("음성·대화");
    expect(button("음성 답변 목소리").textContent).toBe("Nova ▾");
  });

  it("lists the audio inputs that have a device id and follows device changes", async () => {
    // Before the microphone is granted the engine reports one input without an id.
    let devices = [
      { kind: "audioinput", deviceId: "", label: "" },
      { kind: "videoinput", deviceId: "", label: "" },
    ];
    const mediaDevices = Object.assign(new EventTarget(), { enumerateDevices: vi.fn(async () => devices) });
    Object.defineProperty(navigator, "mediaDevices", { value: mediaDevices, configurable: true });
    try {
      const { unmount } = await openSettings("음성·대화");
      const select = screen.getByLabelText("마이크") as HTMLSelectElement;
      const options = () => [...select.options].map((o) => [o.value, o.textContent]);
      expect(options()).toEqual([["", "시스템 기본"]]);

      devices = [
        { kind: "audioinput", deviceId: "a1", label: "USB Mic" },
        { kind: "videoinput", deviceId: "v1", label: "Cam" },
        { kind: "audioinput", deviceId: "a2", label: "" },
      ];
      await act(async () => void mediaDevices.dispatchEvent(new Event("devicechange")));
      expect(options()).toEqual([
        ["", "시스템 기본"],
        ["a1", "USB Mic"],
        ["a2", "마이크 2"],
      ]);
      fireEvent.change(select, { target: { value: "a2" } });
      expect(stored(keys.micDeviceId)).toBe("a2");

      // Signed out: device changes are no longer followed.
      unmount();
      const calls = mediaDevices.enumerateDevices.mock.calls.length;
      mediaDevices.dispatchEvent(new Event("devicechange"));
      expect(mediaDevices.enumerateDevices).toHaveBeenCalledTimes(calls);
    } finally {
      Reflect.deleteProperty(navigator, "mediaDevices");
    }
  });

  it("marks the stored colour in lower case and stores picked colours", async () => {
    put({ [keys.convoColor]: "#22D3EE" });
    await openSettings("음성·대화");
    expect(button("색상 #22d3ee").getAttribute("aria-pressed")).toBe("true");
    expect(button("색상 #9775fa").getAttribute("aria-pressed")).toBe("false");
    click("색상 #fb7185");
    expect(stored(keys.convoColor)).toBe("#fb7185");
    fireEvent.input(screen.getByLabelText("직접 고르기"), { target: { value: "#123456" } });
    expect(stored(keys.convoColor)).toBe("#123456");
  });
});

describe("privacy tab's live log", () => {
  it("shows the newest seven samples with their tags and follows new ones", async () => {
    await openSettings("프라이버시");
    click("실시간 로그 보기");
    expect(screen.getByText("활동이 쌓이면 여기 실시간으로 보여요.")).toBeTruthy();
    expect(screen.getByText("오늘 · 0건 기록")).toBeTruthy();
    const samples = [
      ["Code", "main.ts"],
      ["민감 앱", "수집 안 함"],
      ["Chrome", "메일 • 받은편지함"],
      ...Array.from({ length: 5 }, (_, i) => ["Code", `f${i}.ts`]),
    ];
    for (const [app, title] of samples) act(() => fireBridgeEvent("active-window", { app, title }));
    expect(screen.getByText("오늘 · 8건 기록")).toBeTruthy();
    const rows = screen.getAllByRole("listitem").filter((li) => li.classList.contains("set-log-row"));
    expect(rows).toHaveLength(7);
    const last = rows.map((r) => [r.querySelector(".set-log-app")!.textContent, r.querySelector(".set-log-title")!.textContent, r.querySelector(".set-log-tag")!.textContent]);
    expect(last[0]).toEqual(["Code", '"f4.ts"', "main"]);
    expect(last[5]).toEqual(["Chrome", '"메일 • 받은편지함"', "PII 마스킹"]);
    expect(last[6]).toEqual(["민감 앱", "수집 안 함", "skip"]);
    expect(rows[6].classList.contains("dim")).toBe(true);
    click("로그 닫기");
    expect(button("실시간 로그 보기")).toBeTruthy();
  });
});

describe("data tab", () => {
  it("deletes all chats on the second click, also after leaving the tab in between", async () => {
    const old = { id: `d${todayString()}`, date: todayString(), messages: [{ role: "user", text: "hi" }] };
    put({
      [keys.chats]: JSON.stringify([old]),
      [keys.messages]: '[{"role":"user","text":"x"}]',
      [keys.tasks]: '[{"text":"t","done":false}]',
      [keys.tone]: "buddy",
    });
    await openSettings("데이터");
    click("모든 대화 기록 삭제");
    expect(JSON.parse(stored(keys.chats)!)).toContainEqual(old);
    click("뒤로");
    click("설정");
    tab("데이터");
    click("정말 삭제할까요? (한 번 더 클릭)");
    expect(JSON.parse(stored(keys.chats)!)).toEqual([{ id: `d${todayString()}`, date: todayString(), messages: [] }]);
    expect(stored(keys.messages)).toBeNull();
    expect(stored(keys.tasks)).toBe('[{"text":"t","done":false}]');
    expect(stored(keys.mainTasks)).toBe('["A"]');
    expect(stored(keys.tone)).toBe("buddy");
    expect(button("모든 대화 기록 삭제")).toBeTruthy();
  });

  it("exports a fresh store as tovu-data.json and releases the object URL", async () => {
    let blob: Blob | undefined;
    const create = vi.fn((b: Blob) => {
      blob = b;
      return "blob:test/1";
    });
    const revoke = vi.fn();
    const saved = { createObjectURL: URL.createObjectURL, revokeObjectURL: URL.revokeObjectURL };
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    onTestFinished(() => void Object.assign(URL, saved));
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    window.localStorage.clear();
    put({ [keys.onboarded]: "1" });
    render(<Helm />);
    act(() => fireBridgeEvent("tray-nav", "settings"));
    tab("데이터");
    click("전체 데이터 내보내기 (JSON)");

    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toBe("tovu-data.json");
    expect(clicked[0].getAttribute("href")).toBe("blob:test/1");
    expect(revoke).toHaveBeenCalledWith("blob:test/1");
    expect(blob!.type).toBe("application/json");
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(blob!);
    });
    const data = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(data)).toEqual(["appName", "userTitle", "mainTask", "chats", "settings"]);
    expect(data).toEqual({
      appName: "PELTO",
      userTitle: "대표님",
      mainTask: "",
      chats: [{ id: `d${todayString()}`, date: todayString(), messages: [] }],
      settings: { theme: "system", fontScale: 1, nudgeSec: 6, escapeMin: 30, tone: "mentor" },
    });
    expect(Object.keys(data.settings as object)).toEqual(["theme", "fontScale", "nudgeSec", "escapeMin", "tone"]);
    expect(text).toContain('\n  "appName": "PELTO"');
  });
});

describe("account tab", () => {
  it("shows the account and signs out", async () => {
    await openSettings("계정");
    await waitFor(() => expect(screen.getByText("founder")).toBeTruthy());
    expect(screen.getByText("founder@example.com")).toBeTruthy();
    const link = screen.getByRole("link");
    expect(link.getAttribute("href")).toBe(`mailto:${link.textContent}`);
    click("로그아웃");
    expect(fakeAuth.signOut).toHaveBeenCalledTimes(1);
  });

  it("shows a guest when the e-mail cannot be had", async () => {
    fakeAuth.getUser.mockRejectedValueOnce(new Error("offline"));
    await openSettings("계정");
    expect(screen.getByText("게스트")).toBeTruthy();
    expect(screen.getByText("로그인하지 않음")).toBeTruthy();
  });
});
