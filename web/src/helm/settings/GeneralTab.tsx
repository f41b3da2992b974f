import { displayName, type Theme } from "../../store/storage";
import { useHelm } from "../HelmContext";
import { VERSION } from "./about";
import { Fixed, Row, Segments, Toggle } from "./controls";

/** The tab "일반": names, theme, start at login and font scale. */
export function GeneralTab() {
  const { settings, settingsHost } = useHelm();
  const s = settings.settings;
  const name = displayName(s.appName);
  return (
    <>
      <Row label="서비스 이름" hint="이 프로그램을 뭐라고 부를까요">
        <input
          className="set-input"
          aria-label="서비스 이름"
          placeholder="PELTO"
          value={s.appName}
          onChange={(e) => settings.set("appName", e.target.value)}
        />
      </Row>
      <Row label="나를 부르는 호칭" hint={`${name}이(가) 넛지·대화에서 나를 부르는 말`}>
        <input
          className="set-input"
          aria-label="나를 부르는 호칭"
          placeholder="대표님"
          value={s.userTitle}
          onChange={(e) => settings.set("userTitle", e.target.value)}
        />
      </Row>
      <Row label="테마" hint="시스템 설정을 따르거나 직접 선택">
        <Segments<Theme>
          label="테마"
          options={[
            ["system", "시스템"],
            ["dark", "다크"],
            ["light", "라이트"],
            ["glass", "글래스"],
          ]}
          value={s.theme}
          onChange={(v) => settings.set("theme", v)}
        />
      </Row>
      <Row
        label="시작 시 자동 실행"
        hint={
          <>
            PC를 켜면 PELTO가 백그라운드에서 자동으로 시작돼요
            {settingsHost.startAtLoginError && (
              <span className="set-error" role="alert">
                {settingsHost.startAtLoginError}
              </span>
            )}
          </>
        }
      >
        <Toggle on={settingsHost.startAtLogin} onChange={settingsHost.toggleStartAtLogin} label="시작 시 자동 실행" />
      </Row>
      <Row label="글자 크기" hint="화면 전체 텍스트 크기">
        <Segments<number>
          label="글자 크기"
          options={[
            [0.9, "작게"],
            [1, "보통"],
            [1.15, "크게"],
          ]}
          value={s.fontScale}
          onChange={(v) => settings.set("fontScale", v)}
        />
      </Row>
      <Row label="언어" hint="표시 언어">
        <Fixed>한국어</Fixed>
      </Row>
      <Row label="트레이로 최소화" hint="창을 닫아도 트레이에서 계속 감시">
        <Fixed>준비 중</Fixed>
      </Row>
      <Row label="버전" hint={`${name} 데스크톱`}>
        <Fixed>{VERSION}</Fixed>
      </Row>
    </>
  );
}
