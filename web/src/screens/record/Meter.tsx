import { meterZone } from '../../state/level';

interface Props {
  label: string;
  level: number;
}

// A horizontal bar with its zone in colour and its value for assistive technology.
export function Meter({ label, level }: Props) {
  const percent = Math.round(level * 100);
  return (
    <div class="meter">
      <span class="meter-label">{label}</span>
      <div
        class={`meter-track meter-${meterZone(level)}`}
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div class="meter-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
