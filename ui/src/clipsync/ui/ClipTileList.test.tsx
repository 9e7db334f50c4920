// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipTile } from '../tiles';
import { ClipTileList, tileText } from './ClipTileList';

const T0 = 1_700_000_000_000;
let clock = T0;
const now = () => clock;

beforeEach(() => {
  clock = T0;
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const text = (itemId: string, value: string, secs: number): ClipTile => ({ itemId, kind: 'text', text: value, createdAt: T0, expiresAt: T0 + secs * 1000 });
const rows = () => [...document.querySelectorAll('.recent-item')];
const advance = (ms: number) =>
  act(() => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  });

describe('ClipTileList', () => {
  it('shows each kind with its body and footer', () => {
    const tiles: ClipTile[] = [
      text('t', 'hello', 42),
      { itemId: 'i', kind: 'image', imageB64: 'R0lGODlh', thumbB64: 'iVBORw0KGgo=', createdAt: T0, expiresAt: T0 + 30_500 },
      { itemId: 'u', kind: 'unsynced', reason: 'Too large', createdAt: T0, expiresAt: T0 + 10_000 },
    ];
    render(<ClipTileList tiles={tiles} onPlace={() => undefined} now={now} />);
    expect(rows().map((r) => [r.className, r.textContent])).toEqual([
      ['recent-item', 'helloClick to copy42s'],
      ['recent-item', 'Image31s'],
      ['recent-item muted', 'Not synced — Too large10s'],
    ]);
    // Only the thumbnail the native side made is drawn, never the shared bytes.
    const img = document.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(document.body.innerHTML).not.toContain('R0lGODlh');
    expect(img.getAttribute('alt')).toBe('');
  });

  it('places a text or image on click; an unsynced tile is not clickable', () => {
    const onPlace = vi.fn();
    const tiles: ClipTile[] = [
      text('t', 'hello', 42),
      { itemId: 'u', kind: 'unsynced', reason: 'Not synced', createdAt: T0, expiresAt: T0 + 10_000 },
    ];
    render(<ClipTileList tiles={tiles} onPlace={onPlace} now={now} />);
    rows().forEach((r) => fireEvent.click(r));
    expect(onPlace.mock.calls).toEqual([['t']]);
    expect(rows()[1]!.tagName).toBe('DIV');
  });

  it('counts down every second and drops tiles that reach 0 before any new listing', () => {
    render(<ClipTileList tiles={[text('a', 'short', 2), text('b', 'long', 5)]} onPlace={() => undefined} now={now} />);
    expect(rows().map((r) => r.textContent)).toEqual(['shortClick to copy2s', 'longClick to copy5s']);
    advance(1_000);
    expect(rows().map((r) => r.textContent)).toEqual(['shortClick to copy1s', 'longClick to copy4s']);
    advance(1_000);
    expect(rows().map((r) => r.textContent)).toEqual(['longClick to copy3s']);
  });

  it('starts no timer for an empty list', () => {
    render(<ClipTileList tiles={[]} onPlace={() => undefined} now={now} />);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('tileText', () => {
  it.each([
    ['a'.repeat(140), 'a'.repeat(140)],
    ['a'.repeat(141), 'a'.repeat(140) + '…'],
    ['😀'.repeat(141), '😀'.repeat(140) + '…'],
    ['', ''],
  ])('cuts %s characters at 140', (input, shown) => {
    expect(tileText(input)).toBe(shown);
  });
});
