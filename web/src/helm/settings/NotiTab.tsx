import { useRef, useState } from "react";
import { displayName, effectiveUserTitle } from "../../store/storage";
import { useHelm } from "../HelmContext";
import { Row, Segments, Slider, Toggle } from "./controls";
import { escapeOnLeave, escapeWhileTyping, offWorkText, parseOffWork } from "./settingsLogic";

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

/** The tab "알림": escape threshold, nudges, tone, focus mode, small talk and the end of the day. */
export function NotiTab() {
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
        <Slider
          min={3}
          max={15}
          step={1}
          label="넛지 표시 시간"
          value={s.nudgeSec}
          onChange={(v) => settings.set("nudgeSec", v)}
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
