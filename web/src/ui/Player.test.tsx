// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Player } from './Player';

afterEach(cleanup);

function show(src: string, lengthMs: number | null, onError = () => {}) {
  const view = render(<Player src={src} lengthMs={lengthMs} label="Play the recording" onError={onError} />);
  const player = screen.getByRole('group', { name: 'Play the recording' });
  const audio = player.querySelector('audio') as HTMLAudioElement;
  const rerender = (next: string) =>
    view.rerender(<Player src={next} lengthMs={lengthMs} label="Play the recording" onError={onError} />);
  return { player, audio, rerender };
}

// The element as the web view's media player moves it: a time, then the event.
function at(audio: HTMLAudioElement, seconds: number) {
  audio.currentTime = seconds;
  fireEvent.timeUpdate(audio);
}

function fileLength(audio: HTMLAudioElement, seconds: number) {
  Object.defineProperty(audio, 'duration', { configurable: true, value: seconds });
  fireEvent.loadedMetadata(audio);
}

const shownTimes = (player: HTMLElement) => [...player.querySelectorAll('.player-time')].map((e) => e.textContent);

describe('Player', () => {
  it('shows the known length before the file is read and keeps it when the file says otherwise', () => {
    const { player, audio } = show('http://127.0.0.1:1/a/mixed.wav', 65_400);
    expect(shownTimes(player)).toEqual(['00:00', '01:05']);
    const slider = within(player).getByRole('slider', { name: 'Position' });
    expect(slider.getAttribute('max')).toBe('66');
    expect(slider.getAttribute('aria-valuetext')).toBe('00:00 / 01:05');
    fileLength(audio, 65.35);
    expect(shownTimes(player)).toEqual(['00:00', '01:05']);
    at(audio, 12.5);
    expect(shownTimes(player)).toEqual(['00:12', '01:05']);
  });

  it.each([
    ['a length', 9.8, '00:09'],
    ['no length (a stream)', Infinity, '00:00'],
  ])('without a known length shows the file’s once read, when it has %s', (_, seconds, shown) => {
    const { player, audio } = show('http://127.0.0.1:1/a/upload.mp3', null);
    expect(shownTimes(player)).toEqual(['00:00', '00:00']);
    fileLength(audio, seconds);
    expect(shownTimes(player)[1]).toBe(shown);
  });

  it('reads nothing of the file until the first press, then plays and pauses, and skips 15 seconds', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue();
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
    const { player, audio } = show('http://127.0.0.1:1/a/mixed.wav', 40_000);
    expect(audio.hasAttribute('src')).toBe(false);
    fireEvent.click(within(player).getByRole('button', { name: 'Play' }));
    expect(play).toHaveBeenCalledTimes(1);
    expect(audio.getAttribute('src')).toBe('http://127.0.0.1:1/a/mixed.wav');
    fireEvent.play(audio);
    Object.defineProperty(audio, 'paused', { configurable: true, value: false });
    fireEvent.click(within(player).getByRole('button', { name: 'Pause' }));
    expect(pause).toHaveBeenCalledTimes(1);
    fireEvent.pause(audio);
    expect(within(player).getByRole('button', { name: 'Play' })).toBeTruthy();

    const forward = within(player).getByRole('button', { name: 'Forward 15 seconds' });
    const back = within(player).getByRole('button', { name: 'Back 15 seconds' });
    for (const [button, seconds] of [
      [forward, 15],
      [forward, 30],
      [forward, 40],
      [back, 25],
      [back, 10],
      [back, 0],
    ] as const) {
      fireEvent.click(button);
      expect(audio.currentTime).toBe(seconds);
    }
    fireEvent.input(within(player).getByRole('slider'), { target: { value: '33' } });
    expect(audio.currentTime).toBe(33);
    expect(shownTimes(player)[0]).toBe('00:33');
  });

  it('carries the position and the playing over to a file that replaces it', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue();
    const { player, audio, rerender } = show('http://127.0.0.1:1/a/mixed.wav', 40_000);
    fireEvent.click(within(player).getByRole('button', { name: 'Play' }));
    fireEvent.play(audio);
    at(audio, 21);
    rerender('http://127.0.0.1:1/a/upload.mp3');
    expect(audio.getAttribute('src')).toBe('http://127.0.0.1:1/a/upload.mp3');
    fireEvent(audio, new Event('emptied'));
    at(audio, 0);
    expect(shownTimes(player)).toEqual(['00:21', '00:40']);
    fileLength(audio, 40.1);
    expect(audio.currentTime).toBe(21);
    expect(play).toHaveBeenCalledTimes(2);
  });

  it('plays the file that replaces one which failed under the first press', () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue();
    const onError = vi.fn();
    const { player, audio, rerender } = show('http://127.0.0.1:1/a/mixed.wav', 6_000, onError);
    fireEvent.click(within(player).getByRole('button', { name: 'Play' }));
    fireEvent.error(audio);
    expect(onError).toHaveBeenCalledTimes(1);
    rerender('http://127.0.0.1:1/a/upload.mp3');
    fireEvent(audio, new Event('emptied'));
    fileLength(audio, 6);
    expect(play).toHaveBeenCalledTimes(2);
  });

  it('says when the file cannot be played', () => {
    const onError = vi.fn();
    const { audio } = show('http://127.0.0.1:1/gone.wav', 1_000, onError);
    fireEvent.error(audio);
    expect(onError).toHaveBeenCalledTimes(1);
  });
});
