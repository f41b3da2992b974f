import { useEffect, useState } from "react";
import { AUTH_NEEDED_EVENT, authClient } from "./auth";

/** "Sign in again" toast, raised by `flagAuthNeeded`; only its close button hides it. */
export function AuthToast() {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const show = () => setVisible(true);
    window.addEventListener(AUTH_NEEDED_EVENT, show);
    return () => window.removeEventListener(AUTH_NEEDED_EVENT, show);
  }, []);
  if (!visible) return null;
  return (
    <div className="auth-toast" role="alert">
      <span className="auth-toast-icon" aria-hidden="true">
        🔒
      </span>
      <span className="auth-toast-text">로그인 인증이 필요해요 — 다시 로그인 해주세요</span>
      <button type="button" className="auth-toast-login" onClick={() => void authClient.signOut().catch(() => {})}>
        로그인
      </button>
      <button type="button" className="auth-toast-close" aria-label="닫기" onClick={() => setVisible(false)}>
        ×
      </button>
    </div>
  );
}
