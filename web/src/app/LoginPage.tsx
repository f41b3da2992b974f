import { useState, type FormEvent, type SyntheticEvent } from "react";
import { authClient, resetRedirectUrl } from "./auth";
import { isComposing } from "./ime";
import { Logo } from "./icons";

export type LoginMode = "in" | "up" | "reset";

const subtitles: Record<LoginMode, string> = {
  in: "다시 오셨네요",
  up: "PELTO 시작하기",
  reset: "비밀번호 재설정",
};
const submitLabels: Record<LoginMode, string> = {
  in: "로그인",
  up: "회원가입",
  reset: "재설정 메일 보내기",
};

export const MIN_PASSWORD = 6;

/** The text shown for a failed auth call. */
export function loginErrorText(error: unknown): string {
  const text = error instanceof Error ? error.message : "오류가 발생했어요";
  return text.includes("Invalid login") ? "이메일 또는 비밀번호가 맞지 않아요" : text;
}

export function LoginPage() {
  const [mode, setModeState] = useState<LoginMode>("in");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");

  const setMode = (m: LoginMode) => {
    setModeState(m);
    setMessage("");
  };

  // This webview shows no bubble when the form's own validation blocks a
  // submit: the first invalid field's message goes to the message line and
  // that field takes the focus.
  const showInvalid = (e: SyntheticEvent<HTMLInputElement>) => {
    const field = e.currentTarget;
    const first = [...(field.form?.elements ?? [])].find((el) => el instanceof HTMLInputElement && !el.validity.valid);
    if (first !== field) return;
    setMessage(field.validationMessage);
    field.focus();
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    // The form's own validation already blocks these; a short password never leaves the page.
    if (email.trim() === "" || (mode !== "reset" && password.length < MIN_PASSWORD)) return;
    setBusy(true);
    setMessage("");
    try {
      if (mode === "reset") {
        const { error } = await authClient.resetPasswordForEmail(email, { redirectTo: resetRedirectUrl });
        if (error) throw error;
        setMessage("재설정 메일을 보냈어요. 메일의 링크를 눌러 새 비밀번호를 설정하세요.");
      } else if (mode === "in") {
        const { error } = await authClient.signInWithPassword({ email, password });
        if (error) throw error;
      } else {
        const { data, error } = await authClient.signUp({ email, password });
        if (error) throw error;
        if (!data.session) setMessage("가입됐어요! 메일함에서 인증 링크를 눌러주세요.");
      }
    } catch (err) {
      setMessage(loginErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="login">
      <section className="login-hero">
        <h1>
          <span>지금 시작하고</span>
          <span>나에게 맞춰 일하는</span>
          <span>AI 동료를 만나보세요.</span>
        </h1>
        <div className="login-tag">AI Focus Companion</div>
        <p>
          PELTO는 당신이 지금 하는 일을 이해하고, 집중이 흐트러질 때
          <br />
          살짝 붙잡아주는 능동형 AI 업무 동료예요.
        </p>
      </section>
      <section className="login-panel">
        <form
          className="login-form"
          onSubmit={(e) => void submit(e)}
          onKeyDown={(e) => {
            // Enter that ends a Hangul syllable must not send the form.
            if (e.key === "Enter" && isComposing(e)) e.preventDefault();
          }}
        >
          <Logo size={56} />
          <h2 className="login-subtitle">{subtitles[mode]}</h2>
          <input
            type="email"
            required
            autoFocus
            placeholder="이메일"
            autoComplete="email"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
            onInvalid={showInvalid}
          />
          {mode !== "reset" && (
            <input
              type="password"
              required
              minLength={MIN_PASSWORD}
              placeholder="비밀번호 (6자 이상)"
              autoComplete={mode === "up" ? "new-password" : "current-password"}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onInvalid={showInvalid}
            />
          )}
          <button type="submit" className="login-submit" disabled={busy}>
            {busy ? "…" : submitLabels[mode]}
          </button>
          {mode !== "reset" && (
            <>
              <div className="login-divider">
                <span>또는</span>
              </div>
              <button
                type="button"
                className="login-google"
                onClick={() =>
                  setMessage("구글 로그인은 마지막 설정 중이에요 — 곧 켜질게요! 지금은 이메일로 시작해주세요.")
                }
              >
                Google로 계속하기
              </button>
            </>
          )}
          {message !== "" && (
            <p className="login-message" role="status">
              {message}
            </p>
          )}
          <div className="login-links">
            {mode === "reset" ? (
              <button type="button" onClick={() => setMode("in")}>
                ← 로그인으로
              </button>
            ) : (
              <>
                <button type="button" onClick={() => setMode(mode === "in" ? "up" : "in")}>
                  {mode === "in" ? "계정이 없어요 → 회원가입" : "이미 계정이 있어요 → 로그인"}
                </button>
                {mode === "in" && (
                  <button type="button" onClick={() => setMode("reset")}>
                    비밀번호 찾기
                  </button>
                )}
              </>
            )}
          </div>
        </form>
      </section>
    </div>
  );
}
