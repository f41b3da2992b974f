import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeAuth, resetAuth } from "../test/fakeAuth";
import { LoginPage } from "./LoginPage";

vi.mock("../bridge", async () => (await import("../test/fakeBridge")).bridgeModule);
vi.mock("@supabase/auth-js", async () => (await import("../test/fakeAuth")).authModule);

beforeEach(() => resetAuth());

const email = () => screen.getByPlaceholderText("이메일") as HTMLInputElement;
const password = () => screen.queryByPlaceholderText("비밀번호 (6자 이상)") as HTMLInputElement | null;
const fill = (e: string, p?: string) => {
  fireEvent.change(email(), { target: { value: e } });
  if (p !== undefined) fireEvent.change(password()!, { target: { value: p } });
};
const submit = (label: string) => fireEvent.click(screen.getByRole("button", { name: label }));
const message = () => screen.queryByRole("status")?.textContent ?? "";

describe("LoginPage modes", () => {
  it("switches between sign-in, sign-up and reset, keeping the texts and clearing the message", () => {
    render(<LoginPage />);
    expect(screen.getByText("다시 오셨네요")).toBeTruthy();
    expect(document.activeElement).toBe(email());
    fill("me@example.com", "secret1");
    fireEvent.click(screen.getByRole("button", { name: "Google로 계속하기" }));
    expect(message()).toBe("구글 로그인은 마지막 설정 중이에요 — 곧 켜질게요! 지금은 이메일로 시작해주세요.");

    fireEvent.click(screen.getByRole("button", { name: "계정이 없어요 → 회원가입" }));
    expect(screen.getByText("PELTO 시작하기")).toBeTruthy();
    expect(screen.getByRole("button", { name: "회원가입" })).toBeTruthy();
    expect(message()).toBe("");
    expect(screen.queryByRole("button", { name: "비밀번호 찾기" })).toBeNull();
    expect(email().value).toBe("me@example.com");
    expect(password()!.value).toBe("secret1");

    fireEvent.click(screen.getByRole("button", { name: "이미 계정이 있어요 → 로그인" }));
    fireEvent.click(screen.getByRole("button", { name: "비밀번호 찾기" }));
    expect(screen.getByText("비밀번호 재설정")).toBeTruthy();
    expect(password()).toBeNull();
    expect(screen.queryByText("또는")).toBeNull();
    expect(screen.queryByRole("button", { name: "Google로 계속하기" })).toBeNull();
    expect(screen.getByRole("button", { name: "재설정 메일 보내기" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "← 로그인으로" }));
    expect(screen.getByRole("button", { name: "로그인" })).toBeTruthy();
    expect(email().value).toBe("me@example.com");
  });

  it("the form asks for an e-mail and a password of at least six characters", () => {
    render(<LoginPage />);
    expect(email().type).toBe("email");
    expect(email().required).toBe(true);
    expect(password()!.required).toBe(true);
    expect(password()!.minLength).toBe(6);
  });

  // This webview shows no validation bubble: the blocked field's own message
  // goes to the message line and the field takes the focus.
  const blocked: [string, "in" | "up" | "reset", string, string | undefined, () => HTMLInputElement][] = [
    ["an empty e-mail", "in", "", "secret1", email],
    ["a malformed e-mail", "up", "me-at-example", "secret1", email],
    ["an empty e-mail for the reset mail", "reset", "", undefined, email],
    ["an empty password", "in", "me@example.com", "", () => password()!],
  ];
  it.each(blocked)("a submit blocked by %s shows why and sends nothing", async (_n, mode, e, p, field) => {
    render(<LoginPage />);
    if (mode === "up") fireEvent.click(screen.getByRole("button", { name: "계정이 없어요 → 회원가입" }));
    if (mode === "reset") fireEvent.click(screen.getByRole("button", { name: "비밀번호 찾기" }));
    fill(e, p);
    (document.activeElement as HTMLElement).blur();
    submit({ in: "로그인", up: "회원가입", reset: "재설정 메일 보내기" }[mode]);
    await Promise.resolve();
    expect(field().validationMessage).not.toBe("");
    expect(message()).toBe(field().validationMessage);
    expect(document.activeElement).toBe(field());
    for (const call of [fakeAuth.signInWithPassword, fakeAuth.signUp, fakeAuth.resetPasswordForEmail]) {
      expect(call).not.toHaveBeenCalled();
    }
  });

  it("a five-character password sends nothing", async () => {
    render(<LoginPage />);
    fill("me@example.com", "12345");
    submit("로그인");
    await Promise.resolve();
    expect(fakeAuth.signInWithPassword).not.toHaveBeenCalled();
    expect(message()).toBe("");
  });
});

describe("LoginPage messages", () => {
  const err = (m: string) => ({ data: {}, error: new Error(m) });
  const cases: [string, "in" | "up", () => void, string][] = [
    [
      "wrong credentials",
      "in",
      () => fakeAuth.signInWithPassword.mockResolvedValueOnce(err("Invalid login credentials")),
      "이메일 또는 비밀번호가 맞지 않아요",
    ],
    [
      "another library message is shown unchanged",
      "up",
      () => fakeAuth.signUp.mockResolvedValueOnce(err("User already registered")),
      "User already registered",
    ],
    [
      "sign-up that needs e-mail confirmation",
      "up",
      () => fakeAuth.signUp.mockResolvedValueOnce({ data: { session: null }, error: null }),
      "가입됐어요! 메일함에서 인증 링크를 눌러주세요.",
    ],
    [
      "sign-up with a session shows nothing",
      "up",
      () => fakeAuth.signUp.mockResolvedValueOnce({ data: { session: { access_token: "t" } }, error: null }),
      "",
    ],
    ["successful sign-in shows nothing", "in", () => {}, ""],
    [
      "a thrown non-error value",
      "in",
      () => fakeAuth.signInWithPassword.mockRejectedValueOnce("weird"),
      "오류가 발생했어요",
    ],
  ];
  it.each(cases)("%s", async (_n, mode, arrange, shown) => {
    arrange();
    render(<LoginPage />);
    if (mode === "up") fireEvent.click(screen.getByRole("button", { name: "계정이 없어요 → 회원가입" }));
    fill("me@example.com", "secret1");
    const label = mode === "in" ? "로그인" : "회원가입";
    submit(label);
    const call = mode === "in" ? fakeAuth.signInWithPassword : fakeAuth.signUp;
    await waitFor(() => expect(screen.getByRole("button", { name: label })).toBeTruthy());
    expect(call).toHaveBeenCalledWith({ email: "me@example.com", password: "secret1" });
    expect(message()).toBe(shown);
    expect(email().value).toBe("me@example.com");
  });

  it("shows … while busy and sends the reset mail with the redirect", async () => {
    let answer: (v: unknown) => void = () => {};
    fakeAuth.resetPasswordForEmail.mockReturnValueOnce(new Promise((r) => (answer = r)));
    render(<LoginPage />);
    fireEvent.click(screen.getByRole("button", { name: "비밀번호 찾기" }));
    fill("me@example.com");
    submit("재설정 메일 보내기");
    const busy = await screen.findByRole("button", { name: "…" });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(fakeAuth.resetPasswordForEmail).toHaveBeenCalledWith("me@example.com", {
      redirectTo: "http://127.0.0.1:54321/functions/v1/reset",
    });
    answer({ data: {}, error: null });
    await screen.findByRole("button", { name: "재설정 메일 보내기" });
    expect(message()).toBe("재설정 메일을 보냈어요. 메일의 링크를 눌러 새 비밀번호를 설정하세요.");
  });
});
