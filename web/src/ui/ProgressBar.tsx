import { locale } from '../i18n';
import './progress.css';

// A bar with its share written beside it, so progress reads at a glance; without a known
// share (`ratio` null) it sweeps to say that work is under way.
export function ProgressBar({ label, ratio }: { label: string; ratio: number | null }) {
  const share = ratio === null ? null : Math.min(1, Math.max(0, ratio));
  const percent = share === null ? undefined : Math.round(share * 100);
  return (
    <div class="progress-row">
      <div
        class={share === null ? 'progress indeterminate' : 'progress'}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div style={share === null ? undefined : { width: `${percent}%` }} />
      </div>
      {share !== null && (
        <span class="progress-value">
          {new Intl.NumberFormat(locale.value, { style: 'percent', maximumFractionDigits: 0 }).format(share)}
        </span>
      )}
    </div>
  );
}
