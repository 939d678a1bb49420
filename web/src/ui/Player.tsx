// A player for one audio file whose length the caller already knows: that length shows at
// once, before the web view has read the file's metadata, and stays while a file that
// replaces it loads (a saved recording's file is converted soon after the save). The
// position and playing carry over to that file. Back and forward skip 15 seconds; the
// slider seeks; every control works by keyboard.
import { useEffect, useRef, useState } from 'preact/hooks';
import { formatDuration } from '../i18n/intl';
import { t } from '../i18n';
import { Icon } from './Icon';
import './player.css';

const SKIP_MS = 15_000;

interface Props {
  src: string;
  // The length the caller knows; null falls back to the file's own once it is read.
  lengthMs: number | null;
  label: string;
  onError(): void;
}

const finiteMs = (seconds: number) => (Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : null);

export function Player({ src, lengthMs, label, onError }: Props) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [positionMs, setPositionMs] = useState(0);
  const [fileMs, setFileMs] = useState<number | null>(null);
  // Where the file stood when the element let it go for another one.
  const carried = useRef<{ ms: number; playing: boolean } | null>(null);
  // Whether the user asked for sound: a press on a file that was replaced before it
  // could play (the saved WAV goes once its compact copy is named) plays the new one.
  const wanted = useRef(false);
  const length = lengthMs ?? fileMs ?? 0;

  // A refused or interrupted play() leaves the element paused, which the controls show;
  // a file that cannot be read reports itself through the element's error event.
  const play = (element: HTMLAudioElement) => void element.play()?.catch(() => {});

  // The element gets its file at the first press, in the press itself so that its play()
  // still counts as the user's: a media player that the web view prepares for a source
  // holds the first play back by as long as it stood ready.
  function want(element: HTMLAudioElement) {
    if (!element.hasAttribute('src')) element.src = src;
  }

  // A file that replaces the one in use is loaded at once, its position carried over.
  useEffect(() => {
    const element = audio.current;
    if (element?.hasAttribute('src') && element.getAttribute('src') !== src) element.src = src;
  }, [src]);

  function toggle() {
    const element = audio.current;
    if (!element) return;
    want(element);
    wanted.current = element.paused;
    if (element.paused) play(element);
    else element.pause();
  }

  function seek(ms: number) {
    const element = audio.current;
    if (!element) return;
    const to = Math.min(Math.max(0, ms), length);
    want(element);
    element.currentTime = to / 1000;
    setPositionMs(to);
  }

  function loaded(element: HTMLAudioElement) {
    setFileMs(finiteMs(element.duration));
    const from = carried.current;
    carried.current = null;
    if (!from) return;
    if (from.ms > 0) element.currentTime = from.ms / 1000;
    if (from.playing) play(element);
  }

  const lengthSeconds = Math.max(1, Math.ceil(length / 1000));
  return (
    <div class="audio-player" role="group" aria-label={label}>
      <audio
        ref={audio}
        preload="auto"
        onLoadedMetadata={(e) => loaded(e.currentTarget)}
        onTimeUpdate={(e) => carried.current === null && setPositionMs(e.currentTarget.currentTime * 1000)}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          wanted.current = false;
          setPlaying(false);
        }}
        onEmptied={() => {
          carried.current = { ms: positionMs, playing: playing || wanted.current };
          setPlaying(false);
        }}
        onError={onError}
      />
      <button
        type="button"
        class="player-button"
        aria-label={t('player.back')}
        title={t('player.back')}
        onClick={() => seek(positionMs - SKIP_MS)}
      >
        <Icon name="back" />
      </button>
      <button
        type="button"
        class="player-button"
        aria-label={playing ? t('player.pause') : t('player.play')}
        title={playing ? t('player.pause') : t('player.play')}
        onClick={toggle}
      >
        <Icon name={playing ? 'pause' : 'resume'} />
      </button>
      <span class="player-time">{formatDuration(positionMs)}</span>
      <input
        type="range"
        class="player-seek"
        min={0}
        max={lengthSeconds}
        step={1}
        value={Math.min(Math.floor(positionMs / 1000), lengthSeconds)}
        aria-label={t('player.position')}
        aria-valuetext={`${formatDuration(positionMs)} / ${formatDuration(length)}`}
        onInput={(e) => seek(Number(e.currentTarget.value) * 1000)}
      />
      <span class="player-time">{formatDuration(length)}</span>
      <button
        type="button"
        class="player-button"
        aria-label={t('player.forward')}
        title={t('player.forward')}
        onClick={() => seek(positionMs + SKIP_MS)}
      >
        <Icon name="forward" />
      </button>
    </div>
  );
}
