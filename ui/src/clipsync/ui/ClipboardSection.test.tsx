// @vitest-environment happy-dom
// The sections as the screens show them, through the popup root's slot, over
// a controller whose manager is fed by hand.
import { act, cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ClipSyncContext, type ClipSyncSlot } from '../../screens/common/clipSyncSlot';
import type { Settings } from '../../shared/types';
import { ClipSyncController, type ManagedSync } from '../controller';
import type { ClipSyncState } from '../manager';
import type { ClipTile } from '../tiles';
import { ClipboardSection } from './ClipboardSection';
import { clipSyncSlot } from './slot';

afterEach(cleanup);

function controller() {
  let hooks!: { onTiles(t: ClipTile[]): void; onState(s: ClipSyncState): void };
  const saved: Partial<Settings>[] = [];
  const manager: ManagedSync = {
    async setEnabled(on) {
      hooks.onState({ enabled: on, onCount: on ? 1 : 0, hasKey: true });
    },
    offerCapture: async () => 'skipped',
    place: vi.fn(async () => true),
    forgetGroup: async () => {},
  };
  const c = new ClipSyncController({
    settingsLoad: async () => ({ clipboard_sync: false }) as Settings,
    settingsUpdate: async (changes) => saved.push(changes),
    clipWatchStart: async () => null,
    clipWatchStop: async () => null,
    listenCapture: () => () => undefined,
    createManager: (h) => ((hooks = h), manager),
  });
  c.ensureManager();
  return { c, manager, saved, hooks: () => hooks };
}

function Probe({ slot }: { slot: ClipSyncSlot }) {
  const sync = slot.useClipSync();
  return (
    <div>
      <input type="checkbox" checked={sync.enabled} onChange={(e) => sync.setEnabled((e.currentTarget as HTMLInputElement).checked)} />
      <span id="count">{sync.onCount}</span>
      <slot.Section />
    </div>
  );
}

function mount() {
  const h = controller();
  const slot = clipSyncSlot(h.c);
  render(
    <ClipSyncContext.Provider value={slot}>
      <Probe slot={slot} />
    </ClipSyncContext.Provider>,
  );
  return h;
}

const section = () => document.querySelector('p.muted.small')?.textContent;

describe('the clipboard section and the sync switch', () => {
  it('switching on saves the setting and waits for another device', async () => {
    const h = mount();
    await act(async () => {
      fireEvent.click(document.querySelector('input')!);
    });
    expect(h.saved.map((s) => s.clipboard_sync)).toEqual([true]);
    expect((document.querySelector('input') as HTMLInputElement).checked).toBe(true);
    expect(section()).toBe('Waiting for another device…');
  });

  it.each([
    [0, 'Waiting for another device…'],
    [1, 'Waiting for another device…'],
    [2, 'Copy something on another device to see it here.'],
    [5, 'Copy something on another device to see it here.'],
  ])('with %i device(s) on and no tiles reads %s', (onCount, text) => {
    const h = mount();
    act(() => h.hooks().onState({ enabled: true, onCount, hasKey: true }));
    expect(section()).toBe(text);
    expect(document.querySelector('#count')!.textContent).toBe(String(onCount));
  });

  it('shows tiles when there are some, and a click places through the controller', () => {
    const h = mount();
    const expiresAt = Date.now() + 60_000;
    act(() => h.hooks().onTiles([{ itemId: 'x', kind: 'text', text: 'from B', createdAt: 1, expiresAt }]));
    expect(section()).toBeUndefined();
    fireEvent.click(document.querySelector('.recent-item')!);
    expect(h.manager.place).toHaveBeenCalledWith('x');
  });

  it('when every tile has counted down before the next listing, the waiting text is back at once', () => {
    vi.useFakeTimers();
    try {
      let clock = 1_700_000_000_000;
      const h = controller();
      render(<ClipboardSection controller={h.c} now={() => clock} />);
      act(() => h.hooks().onState({ enabled: true, onCount: 2, hasKey: true }));
      act(() => h.hooks().onTiles([{ itemId: 'x', kind: 'text', text: 'from B', createdAt: clock, expiresAt: clock + 2_000 }]));
      expect(document.querySelectorAll('.recent-item')).toHaveLength(1);
      act(() => {
        clock += 2_000;
        vi.advanceTimersByTime(2_000);
      });
      expect(document.querySelectorAll('.recent-item')).toHaveLength(0);
      expect(section()).toBe('Copy something on another device to see it here.');
    } finally {
      vi.useRealTimers();
    }
  });
});
