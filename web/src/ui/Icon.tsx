// Line icons drawn on a 20 x 20 grid; decorative, so hidden from assistive technology.
const PATHS = {
  record: 'M10 3a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM10 7a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
  recordings: 'M4 5h12M4 10h12M4 15h8',
  notes: 'M5 3h7l3 3v11H5zM12 3v3h3M7.5 10h5M7.5 13h5',
  uploads: 'M10 14V4M6 8l4-4l4 4M4 16h12',
  settings:
    'M10 7a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM10 2v2.5M10 15.5V18M2 10h2.5M15.5 10H18M4.3 4.3l1.8 1.8M13.9 13.9l1.8 1.8M4.3 15.7l1.8-1.8M13.9 6.1l1.8-1.8',
  account: 'M10 4a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM4 17c0-3 2.7-5 6-5s6 2 6 5',
  minimize: 'M5 10h10',
  maximize: 'M5 5h10v10H5z',
  restore: 'M7 4h9v9M4 7h9v9H4z',
  close: 'M5 5l10 10M15 5L5 15',
  pause: 'M7 5v10M13 5v10',
  resume: 'M7 4.5v11l8.5-5.5z',
  stop: 'M5.5 5.5h9v9h-9z',
  back: 'M9.5 5.5L5 10l4.5 4.5M15 5.5L10.5 10l4.5 4.5',
  forward: 'M10.5 5.5L15 10l-4.5 4.5M5 5.5L9.5 10L5 14.5',
  open: 'M11 4h5v5M16 4l-7 7M14 12v4H4V6h4',
  collapse: 'M5 12l5-5l5 5',
  expand: 'M5 8l5 5l5-5',
  offline: 'M3 3l14 14M7.5 9.5a6 6 0 0 1 5 0M4.5 6.8a10 10 0 0 1 3-1.6M15.5 6.8a10 10 0 0 0-5-2.2M10 14.5h.01',
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name, size = 18 }: { name: IconName; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 20 20"
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      stroke-width="1.6"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
