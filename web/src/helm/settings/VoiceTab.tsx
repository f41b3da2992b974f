import { useCallback, useState } from "react";
import { previewVoice, voiceCatalogue } from "../../speech/SpeechOutput";
import { useHelm } from "../HelmContext";
import { useOutsideClose } from "../useOutsideClose";
import { Row, Slider } from "./controls";
import { HotkeyCapture, hotkeyLabel } from "./settingsLogic";

const SWATCHES = ["#9775fa", "#22d3ee", "#f5b945", "#fb7185", "#34d399", "#60a5fa"];

const PencilIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <path d="M12 20h9" />
    <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" />
  </svg>
);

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

/** The tab "음성·대화": hot key, voice, microphone, speaking rate and conversation colour. */
export function VoiceTab() {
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
        <Slider
          min={0.8}
          max={2}
          step={0.1}
          label="말하기 속도"
          value={s.voiceRate}
          onChange={(v) => settings.set("voiceRate", v)}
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
