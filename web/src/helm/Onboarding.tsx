import { useState } from "react";
import { LogoMark } from "../app/icons";
import { isComposing } from "../app/ime";
import { displayName } from "../store/storage";
import { useHelm } from "./HelmContext";

function Dots({ step }: { step: 1 | 2 | 3 }) {
  return (
    <div className="ob-dots" aria-hidden="true">
      {[1, 2, 3].map((n) => (
        <span key={n} className={n === step ? "ob-dot on" : "ob-dot"} />
      ))}
    </div>
  );
}

/** First-run onboarding: three cards. */
export function Onboarding() {
  const { settings, newMainTask, setNewMainTask, finishOnboarding } = useHelm();
  const [step, setStep] = useState<1 | 2 | 3>(1);
  const blank = newMainTask.trim() === "";

  return (
    <main className="helm obview">
      <div className="ob-card">
        {step === 1 && (
          <>
            <div className="ob-mark">
              <LogoMark />
            </div>
            <h1>{"안녕하세요, " + displayName(settings.settings.appName) + "예요"}</h1>
            <p>메인 기획에서 자잘한 실무로 새는 순간, 조용히 곁에서 한 번만 알려드릴게요. 평소엔 보이지 않아요.</p>
            <button type="button" className="btn-primary" onClick={() => setStep(2)}>
              시작하기
            </button>
            <Dots step={1} />
          </>
        )}
        {step === 2 && (
          <>
            <div className="ob-step">STEP 2 / 3</div>
            <h1>오늘 가장 중요한 일은?</h1>
            <p>한 줄이면 충분해요. 매일 아침 다시 물어볼게요.</p>
            <input
              className="ob-input"
              autoFocus
              placeholder="예: Q3 사업계획서 초안 완성"
              value={newMainTask}
              onChange={(e) => setNewMainTask(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !isComposing(e) && !blank) setStep(3);
              }}
            />
            <div className="ob-buttons">
              <button type="button" className="btn-ghost" onClick={() => setStep(1)}>
                뒤로
              </button>
              <button type="button" className="btn-primary" disabled={blank} onClick={() => setStep(3)}>
                다음
              </button>
            </div>
          </>
        )}
        {step === 3 && (
          <>
            <div className="ob-step">STEP 3 / 3</div>
            <h1>어디로 자주 새나요?</h1>
            <p>도피처가 되는 앱을 골라주세요. 카톡·뱅킹 등 민감 앱은 수집 자체를 안 합니다.</p>
            <div className="ob-apps">
              <div className="ob-app chosen">GitHub · Discord · YouTube</div>
              <div className="ob-app">Slack · 이메일</div>
              <div className="ob-app excluded">카카오톡 · 뱅킹 — 수집 안 함</div>
            </div>
            <button type="button" className="btn-primary" onClick={finishOnboarding}>
              완료 · 시작하기
            </button>
          </>
        )}
      </div>
    </main>
  );
}
