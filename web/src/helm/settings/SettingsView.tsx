import { useCallback, useRef, useState, type ReactNode } from "react";
import { authClient } from "../../app/auth";
import { BackIcon, PersonIcon } from "../../app/icons";
import { previewVoice, voiceCatalogue } from "../../speech/SpeechOutput";
import { displayName, effectiveUserTitle, type Theme } from "../../store/storage";
import { useHelm } from "../HelmContext";
import type { SettingsTab } from "../views";
import {
  LOG_PREVIEW_ROWS,
  HotkeyCapture,
  downloadExport,
  escapeOnLeave,
  escapeWhileTyping,
  exportRecord,
  hotkeyLabel,
  logTag,
  offWorkText,
  parseOffWork,
} from "./settingsLogic";
import "./settings.css";
import { useOutsideClose } from "../useOutsideClose";

export const SUPPORT_EMAIL: string = import.meta.env.VITE_PELTO_SUPPORT_EMAIL || "support@pelto.app";
export const VERSION = "v0.1.0";

const TABS: [SettingsTab, string][] = [
  ["general", "일반"],
  ["exclude", "수집 제외"],
  ["privacy", "프라이버시"],
  ["noti", "알림"],
  ["voice", "음성·대화"],
  ["data", "데이터"],
  ["account", "계정"],
];

const TAB_TITLES: Record<SettingsTab, string> = {
  general: "일반",
  exclude: "수집 제외",
  privacy: "로그가 어떻게 쌓이나요",
  noti: "알림",
  voice: "음성·대화",
  data: "데이터",
  account: "계정",
};

export const SWATCHES = ["#9775fa", "#22d3ee", "#f5b945", "#fb7185", "#34d399", "#60a5fa"];

// ---- building blocks ----

function Row({ label, hint, children }: { label: ReactNode; hint: ReactNode; children: ReactNode }) {
  return (
    <div className="set-row">
      <div className="set-text">
        <div className="set-label">{label}</div>
        <div className="set-hint">{hint}</div>
      </div>
      <div className="set-control">{children}</div>
    </div>
  );
}

function Segments<T extends string | number>({
  options,
  value,
  onChange,
  label,
}: {
  options: [T, string][];
  value: T;
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div className="set-seg" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button
          key={String(v)}
          type="button"
          className={v === value ? "on" : undefined}
          aria-pressed={v === value}
          onClick={() => onChange(v)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

function Toggle({ on, onChange, label }: { on: boolean; onChange: () => void; label: string }) {
  return (
    <button
      type="button"
      role="switch"
      className={on ? "set-toggle on" : "set-toggle"}
      aria-checked={on}
      aria-label={label}
      onClick={onChange}
    >
      <span />
    </button>
  );
}

const Fixed = ({ children }: { children: ReactNode }) => <span className="set-fixed">{children}</span>;

const PencilIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <path d="M12 20h9" />
    <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
  </svg>
);

// ---- tabs ----

function GeneralTab() {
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

function ExcludeTab() {
  return (
    <>
      <p className="set-lead">
        여기 등록된 앱은 활동 수집을 아예 하지 않습니다. 카카오톡·뱅킹 같은 민감 앱은 기본으로 제외돼요.
      </p>
      <div className="set-group">
        <div className="set-row">
          <div className="set-label">카카오톡 · 뱅킹 앱</div>
          <span className="set-badge">기본 제외</span>
        </div>
      </div>
      <p className="set-note">앱 직접 추가 설정은 곧 지원됩니다.</p>
    </>
  );
}

function LivePreview({ onClose }: { onClose: () => void }) {
  const { coaching } = useHelm();
  const log = coaching.activityLog;
  return (
    <div className="set-log">
      <div className="set-log-head">
        <span className="set-log-dot" />
        <span className="set-log-name">activity.log</span>
        <span className="set-log-count">오늘 · {log.length}건 기록</span>
        <button type="button" className="set-log-close" aria-label="로그 닫기" onClick={onClose}>
          ×
        </button>
      </div>
      {log.length === 0 ? (
        <div className="set-log-empty">활동이 쌓이면 여기 실시간으로 보여요.</div>
      ) : (
        <ul className="set-log-rows">
          {log.slice(0, LOG_PREVIEW_ROWS).map((e, i) => {
            const tag = logTag(e, coaching.escapeFlags);
            return (
              <li key={`${i}-${e.time}`} className={tag === "skip" ? "set-log-row dim" : "set-log-row"}>
                <span className="set-log-time">{e.time}</span>
                <span className="set-log-app">{e.app}</span>
                <span className="set-log-title">{tag === "skip" ? e.title : `"${e.title}"`}</span>
                <span className={`set-log-tag tag-${tag === "PII 마스킹" ? "pii" : tag}`}>{tag}</span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="set-log-foot">
        이 로그는 [데이터] 탭에서 내보내거나 한 번에 삭제할 수 있어요. 분석에는 요약만 남고, 원본 로그 줄은 보관 기간이
        지나면 삭제돼요.
      </div>
    </div>
  );
}

function PrivacyTab() {
  const [showLog, setShowLog] = useState(false);
  return (
    <>
      <p className="set-lead">
        감지부터 저장·분석까지 전 과정을 그대로 보여드려요. 무엇을 모으고, 무엇을 거르고, 어디까지만 보는지 — 직접 확인할
        수 있어야 안심할 수 있으니까요.
      </p>
      {showLog ? (
        <LivePreview onClose={() => setShowLog(false)} />
      ) : (
        <button type="button" className="btn-ghost set-log-open" onClick={() => setShowLog(true)}>
          실시간 로그 보기
        </button>
      )}
      <ol className="set-steps">
        <li>
          <span className="set-step-no">1</span>
          <div>
            <div className="set-step-title">수집</div>
            <div className="set-step-text">
              앱·창 제목 텍스트만 기록해요. <b>화면 캡처는 하지 않아요.</b> 카카오톡·뱅킹 같은 민감 앱은 아예 수집하지
              않고요.
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">2</span>
          <div>
            <div className="set-step-title">
              로컬 분류 <span className="set-tag">이 PC 안에서</span>
            </div>
            <div className="set-step-text">
              <b>🔴 민감 정보는 그 자리에서 파기</b>, 🟢 나머지는 중요한 부분을 가려요(마스킹).
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">3</span>
          <div>
            <div className="set-step-title">AI 분석</div>
            <div className="set-step-text">
              🟢 마스킹된 텍스트만 읽고 정리해요. <b>민감한 건 여기 닿기 전에 이미 사라졌어요.</b>
            </div>
          </div>
        </li>
        <li>
          <span className="set-step-no">4</span>
          <div>
            <div className="set-step-title">서버</div>
            <div className="set-step-text">정리된 결과만 안전하게 전송돼요.</div>
          </div>
        </li>
      </ol>
      <p className="set-note">
        🔴 화면 이미지는 이 PC를 <b>절대 떠나지 않습니다.</b>
      </p>
      <p className="set-foot">마스킹·자동 파기 로직은 적용 중입니다.</p>
    </>
  );
}

function EscapeField() {
  const { settings } = useHelm();
  const value = settings.settings.escapeMin;
  const [text, setText] = useState(String(value));
  const pick = (n: number) => {
    settings.set("escapeMin", n);
    setText(String(n));
  };
  return (
    <div className="set-escape">
      <Segments<number>
        label="도피 감지 임계값"
        options={[
          [15, "15분"],
          [30, "30분"],
          [45, "45분"],
        ]}
        value={value}
        onChange={pick}
      />
      <input
        className="set-input set-number"
        type="number"
        min={1}
        max={180}
        aria-label="도피 감지 임계값 (분)"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const n = escapeWhileTyping(e.target.value);
          if (n !== null) settings.set("escapeMin", n);
        }}
        onBlur={() => {
          const n = escapeOnLeave(text);
          if (n === null) setText(String(settings.latest.current.escapeMin));
          else pick(n);
        }}
      />
      <span className="set-unit">분</span>
    </div>
  );
}

function NotiTab() {
  const { settings, coaching } = useHelm();
  const s = settings.settings;
  const name = displayName(s.appName);
  const title = effectiveUserTitle(s.userTitle);
  const tones: [string, string, string][] = [
    ["mentor", "다정한 멘토", `잠깐만요, ${title}`],
    ["coach", "직설적 코치", "30분째 딴짓 중이에요"],
    ["buddy", "위트있는 친구", "또 딴 데로 샜네요"],
  ];
  return (
    <>
      <Row label="도피 감지 임계값" hint="메인 외 작업이 이만큼 지속되면 넛지">
        <EscapeField />
      </Row>
      <Row label="넛지 표시 시간" hint={`넛지가 자동으로 사라지기까지 · ${s.nudgeSec}초`}>
        <input
          className="set-slider"
          type="range"
          min={3}
          max={15}
          step={1}
          aria-label="넛지 표시 시간"
          value={s.nudgeSec}
          onChange={(e) => settings.set("nudgeSec", Number(e.target.value))}
        />
      </Row>
      <Row label={`${name} 톤`} hint="넛지·대화에서 쓰는 말투">
        <div className="set-radios" role="radiogroup" aria-label={`${name} 톤`}>
          {tones.map(([v, label, example]) => (
            <label key={v} className={s.tone === v ? "set-radio on" : "set-radio"}>
              <input type="radio" name="tone" value={v} checked={s.tone === v} onChange={() => settings.set("tone", v)} />
              <span>
                {label} — {`"${example}"`}
              </span>
            </label>
          ))}
        </div>
      </Row>
      <Row label="집중 모드" hint="켜면 넛지를 완전히 멈춰요 (트레이 '일시정지'와 동일)">
        <Toggle on={coaching.paused} onChange={() => coaching.setPaused(!coaching.paused)} label="집중 모드" />
      </Row>
      <Row label="음성으로 말 걸기" hint="넛지를 팝업 대신 PELTO가 띠딩! 알림 후 직접 말로 건네요">
        <Toggle on={s.voiceNudge} onChange={() => settings.set("voiceNudge", !s.voiceNudge)} label="음성으로 말 걸기" />
      </Row>
      <Row label="반가운 한마디" hint="좋은 음악·인상적인 자료 등 특별한 순간에 PELTO가 채팅으로 가볍게 말 걸어요">
        <Toggle on={s.chatter} onChange={() => settings.set("chatter", !s.chatter)} label="반가운 한마디" />
      </Row>
      {s.chatter && (
        <Row label="말 거는 빈도" hint="'가끔'은 정말 특별할 때만 · '자주'는 사소한 것에도 (민감도)">
          <Segments<string>
            label="말 거는 빈도"
            options={[
              ["low", "가끔"],
              ["mid", "보통"],
              ["high", "자주"],
            ]}
            value={s.chatterFreq}
            onChange={(v) => settings.set("chatterFreq", v)}
          />
        </Row>
      )}
      <Row label="하루 마무리 알림" hint={`이 시각이 지나면 "오늘 리포트 볼래요?" 배너가 떠요`}>
        <OffWorkField />
      </Row>
    </>
  );
}

/**
 * The end-of-day time as a text field: this engine's own time field keeps
 * every digit in the hour part, so "1930" typed there ends at 23:00. Focusing
 * selects the time so that typing replaces it; a complete time is stored and
 * shown as HH:MM, anything else is dropped on leaving the field.
 */
function OffWorkField() {
  const { settings } = useHelm();
  // The text being typed; null shows the stored time.
  const [typed, setTyped] = useState<string | null>(null);
  // The click that focused the field must not undo the selection.
  const keepSelection = useRef(false);
  return (
    <input
      className="set-input set-time"
      type="text"
      inputMode="numeric"
      placeholder="HH:MM"
      maxLength={5}
      aria-label="하루 마무리 알림"
      value={typed ?? offWorkText(settings.settings.offWork)}
      onFocus={(e) => {
        e.currentTarget.select();
        keepSelection.current = true;
      }}
      onMouseUp={(e) => {
        if (keepSelection.current) e.preventDefault();
        keepSelection.current = false;
      }}
      onChange={(e) => {
        const m = parseOffWork(e.target.value);
        if (m === null) {
          setTyped(e.target.value);
          return;
        }
        settings.set("offWork", m);
        setTyped(null);
      }}
      onBlur={() => setTyped(null)}
    />
  );
}

function HotkeyButton() {
  const { settings, settingsHost } = useHelm();
  // The capture under way, or null.
  const [capture, setCapture] = useState<HotkeyCapture | null>(null);
  return (
    <div className="set-hotkey-box">
      <button
        type="button"
        className={capture ? "set-hotkey capturing" : "set-hotkey"}
        aria-label="음성 호출 단축키"
        onClick={(e) => {
          // Keys reach the button only while it holds the focus.
          e.currentTarget.focus();
          setCapture(new HotkeyCapture());
        }}
        onBlur={() => setCapture(null)}
        onKeyDown={(e) => {
          if (!capture) return;
          e.preventDefault();
          // Escape cancels, like leaving the button.
          if (e.key === "Escape") {
            setCapture(null);
            return;
          }
          const acc = capture.down(e);
          if (acc === null) return;
          settingsHost.changeHotkey(acc);
          setCapture(null);
        }}
        onKeyUp={(e) => capture?.up(e)}
      >
        {capture ? "키를 누르세요…" : hotkeyLabel(settings.settings.voiceHotkey)}
      </button>
      {settingsHost.hotkeyRefusal !== "" && (
        <span className="set-hotkey-refusal" role="alert">
          {settingsHost.hotkeyRefusal}
        </span>
      )}
    </div>
  );
}

function VoicePicker() {
  const { settings } = useHelm();
  const s = settings.settings;
  const [open, setOpen] = useState(false);
  const closeMenu = useCallback(() => setOpen(false), []);
  const [playing, setPlaying] = useState(false);
  const [level, setLevel] = useState(0);
  const box = useOutsideClose<HTMLDivElement>(open, closeMenu);

  const play = (voice: string) => {
    setPlaying(true);
    previewVoice(voice, {
      rate: settings.latest.current.voiceRate,
      onLevel: setLevel,
      onEnd: () => {
        setLevel(0);
        setPlaying(false);
      },
    }).catch(() => {
      setLevel(0);
      setPlaying(false);
    });
  };

  const label = voiceCatalogue.find((v) => v.name === s.ttsVoice)?.label ?? s.ttsVoice;
  return (
    <div className="set-voice">
      <div className="set-picker" ref={box}>
        <button
          type="button"
          className="set-picker-btn"
          aria-label="음성 답변 목소리"
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
        >
          <span>{label}</span> <span aria-hidden="true">▾</span>
        </button>
        {open && (
          <ul className="set-picker-list" role="listbox" aria-label="목소리 목록">
            {voiceCatalogue.map((v) => (
              <li key={v.name} role="option" aria-selected={v.name === s.ttsVoice}>
                <button
                  type="button"
                  onClick={() => {
                    settings.set("ttsVoice", v.name);
                    setOpen(false);
                    play(v.name);
                  }}
                >
                  <span className="set-check">{v.name === s.ttsVoice ? "✓" : ""}</span>
                  {v.label}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <button
        type="button"
        className="set-preview"
        title="미리듣기"
        aria-label="미리듣기"
        disabled={playing}
        onClick={() => play(s.ttsVoice)}
      >
        {playing ? "♪" : "▶"}
      </button>
      <span className="set-meter" aria-hidden="true">
        <span style={{ transform: `scaleX(${Math.max(0, Math.min(1, level))})` }} />
      </span>
    </div>
  );
}

function VoiceTab() {
  const { settings, settingsHost } = useHelm();
  const s = settings.settings;
  return (
    <>
      <Row
        label="음성 호출 단축키"
        hint="PELTO가 백그라운드에 있어도 이 키로 음성 위젯을 띄워요 · 다시 누르거나 Enter로 전송"
      >
        <HotkeyButton />
      </Row>
      <Row label="음성 답변 목소리" hint="PELTO가 읽어줄 목소리 (Gemini 자연 음성) · 들어보고 고르세요">
        <VoicePicker />
      </Row>
      <p className="set-note">인터넷이 끊기거나 불안정하면 자동으로 Windows 기본 음성으로 선택됩니다.</p>
      <Row label="마이크" hint="음성 대화에 쓸 입력 장치 · 비워두면 시스템 기본">
        <select
          className="set-input set-select"
          aria-label="마이크"
          value={s.micDeviceId}
          onChange={(e) => settings.set("micDeviceId", e.target.value)}
        >
          <option value="">시스템 기본</option>
          {settingsHost.microphones.map((m, i) => (
            <option key={`${i}-${m.deviceId}`} value={m.deviceId}>
              {m.label !== "" ? m.label : `마이크 ${i + 1}`}
            </option>
          ))}
        </select>
      </Row>
      <Row label={`말하기 속도 · ${s.voiceRate.toFixed(1)}배`} hint="빠를수록 시원시원하게 답해요">
        <input
          className="set-slider"
          type="range"
          min={0.8}
          max={2}
          step={0.1}
          aria-label="말하기 속도"
          value={s.voiceRate}
          onChange={(e) => settings.set("voiceRate", Number(e.target.value))}
        />
      </Row>
      <Row label="대화 모드 색상" hint="대화 모드를 켜면 채팅창에 흐르는 뉴런 빛의 색이에요">
        <div className="set-swatches">
          {SWATCHES.map((c) => (
            <button
              key={c}
              type="button"
              className={c === s.convoColor.toLowerCase() ? "set-swatch on" : "set-swatch"}
              aria-label={`색상 ${c}`}
              aria-pressed={c === s.convoColor.toLowerCase()}
              style={{ background: c }}
              onClick={() => settings.set("convoColor", c)}
            />
          ))}
          <label className="set-swatch custom" title="직접 고르기" style={{ background: s.convoColor }}>
            <PencilIcon />
            <input
              type="color"
              aria-label="직접 고르기"
              value={s.convoColor.toLowerCase()}
              onChange={(e) => settings.set("convoColor", e.target.value)}
            />
          </label>
        </div>
      </Row>
    </>
  );
}

function DataTab() {
  const { settings, plan, chats, settingsHost } = useHelm();
  const exportData = () => downloadExport(exportRecord(settings.latest.current, plan.currentMainTask, chats.chats));
  return (
    <>
      <p className="set-lead">모든 데이터는 이 PC에만 저장됩니다. 언제든 내보내고 지울 수 있어요.</p>
      <Row label="보관 기간" hint="지난 기록 자동 삭제 (곧 작동)">
        <Fixed>7일</Fixed>
      </Row>
      <div className="set-actions">
        <button
          type="button"
          className="btn-ghost"
          onClick={exportData}
        >
          전체 데이터 내보내기 (JSON)
        </button>
        <button
          type="button"
          className="set-danger"
          onClick={() => {
            if (!settingsHost.deleteArmed) {
              settingsHost.setDeleteArmed(true);
              return;
            }
            chats.deleteChats();
            settingsHost.setDeleteArmed(false);
          }}
        >
          {settingsHost.deleteArmed ? "정말 삭제할까요? (한 번 더 클릭)" : "모든 대화 기록 삭제"}
        </button>
      </div>
    </>
  );
}

function AccountTab() {
  const { settingsHost } = useHelm();
  const email = settingsHost.email;
  const at = email.indexOf("@");
  const name = email === "" ? "게스트" : at >= 0 ? email.slice(0, at) : email;
  return (
    <>
      <div className="set-account">
        <span className="set-avatar">
          <PersonIcon />
        </span>
        <div>
          <div className="set-account-name">{name}</div>
          <div className="set-account-mail">{email !== "" ? email : "로그인하지 않음"}</div>
        </div>
      </div>
      <p className="set-lead">로그인 상태예요. 로그아웃하면 다시 로그인 화면으로 돌아가요.</p>
      <div className="set-actions">
        <button
          type="button"
          className="btn-ghost"
          onClick={() => {
            authClient.signOut().catch((e: unknown) => console.error("signOut error:", e));
          }}
        >
          로그아웃
        </button>
      </div>
      <p className="set-foot">
        PELTO {VERSION} · 문의{" "}
        <a href={`mailto:${SUPPORT_EMAIL}`} target="_blank" rel="noreferrer">
          {SUPPORT_EMAIL}
        </a>
      </p>
    </>
  );
}

const TAB_BODIES: Record<SettingsTab, () => ReactNode> = {
  general: GeneralTab,
  exclude: ExcludeTab,
  privacy: PrivacyTab,
  noti: NotiTab,
  voice: VoiceTab,
  data: DataTab,
  account: AccountTab,
};

/** The settings view ("settings") with its seven tabs. */
export function SettingsView() {
  const { setView, settingsTab, setSettingsTab } = useHelm();
  const Body = TAB_BODIES[settingsTab];
  return (
    <main className="helm settingsview">
      <nav className="settings-tabs" aria-label="설정 탭">
        <button type="button" className="view-back" aria-label="뒤로" onClick={() => setView("chat")}>
          <BackIcon /> 설정
        </button>
        {TABS.map(([tab, text]) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={tab === settingsTab}
            className={tab === settingsTab ? "settings-tab on" : "settings-tab"}
            onClick={() => setSettingsTab(tab)}
          >
            {text}
          </button>
        ))}
      </nav>
      <section className="settings-body" role="tabpanel" aria-label={TAB_TITLES[settingsTab]}>
        <h1 className="settings-title">{TAB_TITLES[settingsTab]}</h1>
        <div className={`set-group tab-${settingsTab}`}>
          <Body />
        </div>
      </section>
    </main>
  );
}
