// The building blocks of the settings rows: a row with its label and hint,
// segment buttons, a switch, a slider and a fixed label.

import type { ReactNode } from "react";

export function Row({ label, hint, children }: { label: ReactNode; hint: ReactNode; children: ReactNode }) {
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

export function Segments<T extends string | number>({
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

export function Toggle({ on, onChange, label }: { on: boolean; onChange: () => void; label: string }) {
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

export function Slider({
  min,
  max,
  step,
  value,
  onChange,
  label,
}: {
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (v: number) => void;
  label: string;
}) {
  return (
    <input
      className="set-slider"
      type="range"
      min={min}
      max={max}
      step={step}
      aria-label={label}
      value={value}
      onChange={(e) => onChange(Number(e.target.value))}
    />
  );
}

export const Fixed = ({ children }: { children: ReactNode }) => <span className="set-fixed">{children}</span>;
