// The composer in the real page on the real back end: the colour roles of each theme, queueing
// while a reply streams and recalling it, history and draft recall, the voice key with a fake
// dictation controller, "/model cl" opening its picker, a pasted BMP attached as real PNG bytes,
// and a repair launch acted on by the tab it names only, once.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startMakerApiAtBase, startApp, type RunningApp } from './harness';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { keyGivenOnce } from './agentPage';

const KEY = 'zk-e2e-composer';
const activeView = (page: Page) => page.locator('.chat-workspace [data-tab-active="true"] .chat-view');
const field = (page: Page) => activeView(page).locator('[aria-label="Zone de saisie chat"] textarea');

/** A 2×2 24-bit BMP: what a screenshot tool may put on the clipboard. */
function bmpBytes(): number[] {
  const row = [0, 0, 255, 0, 255, 0, 0, 0]; // two pixels (BGR) + 2 bytes of padding
  const pixels = [...row, ...row];
  const size = 54 + pixels.length;
  const le = (n: number, bytes: number) => Array.from({ length: bytes }, (_, i) => (n >> (8 * i)) & 0xff);
  return [0x42, 0x4d, ...le(size, 4), 0, 0, 0, 0, ...le(54, 4), ...le(40, 4), ...le(2, 4), ...le(2, 4), 1, 0, 24, 0, ...le(0, 4), ...le(pixels.length, 4), ...le(2835, 4), ...le(2835, 4), ...le(0, 4), ...le(0, 4), ...pixels];
}

describe('the composer in the real page', () => {
  const giveKey = keyGivenOnce(KEY);
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp();
    browser = await launchBrowser();
    page = await browser.newPage();
    if (process.env.ZV_E2E_CONSOLE) page.on('console', (m) => console.log('[page]', m.type(), m.text()));
    // The dictation feature is not in the page yet: a fake controller stands in for it.
    await page.addInitScript(() => {
      const w = window as any;
      let recording = false;
      const subs = new Set<() => void>();
      const fallbacks = new Set<(lane: string) => void>();
      w.__dictationLog = [];
      w.zentrovaDictation = {
        available: true,
        start(origin: string) {
          w.__dictationLog.push(`start ${origin}`);
          recording = true;
          subs.forEach((f) => f());
        },
        stop(reason: string) {
          w.__dictationLog.push(`stop ${reason}`);
          recording = false;
          subs.forEach((f) => f());
        },
        isRecording: () => recording,
        state: () => 'idle',
        logEvent: (line: string) => w.__dictationLog.push(line),
        subscribe(f: () => void) {
          subs.add(f);
          return () => subs.delete(f);
        },
        onFallback(f: (lane: string) => void) {
          fallbacks.add(f);
          return () => fallbacks.delete(f);
        },
      };
      w.__dictationFallback = (lane: string) => fallbacks.forEach((f) => f(lane));
    });
    await page.goto(app.endpoint.windows.main);
    await field(page).waitFor({ timeout: 15_000 });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  async function send(text: string): Promise<void> {
    await field(page).fill(text);
    await field(page).press('Enter');
    await giveKey(page);
  }
  const state = () => activeView(page).getAttribute('data-chat-state');

  it('defines every colour role for the system look and both forced looks', async () => {
    const roles = ['--bg', '--text', '--text-muted', '--accent', '--border', '--danger', '--success', '--bg-elevated', '--code-bg', '--ke-orange'];
    const read = () => page.evaluate((names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim()), roles);
    await page.emulateMedia({ colorScheme: 'light' });
    const light = await read();
    await page.emulateMedia({ colorScheme: 'dark' });
    const dark = await read();
    expect(light.every(Boolean) && dark.every(Boolean)).toBe(true);
    expect(light[0]).toBe('#e8ecf4');
    expect(dark[0]).toBe('#0c101c');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await read()).toEqual(light);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    expect(await read()).toEqual(dark);
    await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  });

  it('queues a message typed while the reply streams, and ArrowUp brings it back', async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const events = textReplyEvents(['Je réfléchis…']);
    api.queue('/ai/proxy', { chunks: [...sseChunks(events.slice(0, 3), { done: false }), { data: '', waitFor: held }, ...sseChunks(events.slice(3))] });
    await send('première question');
    await expect.poll(state, { timeout: 20_000 }).toBe('streaming');
    await field(page).fill('hello');
    await field(page).press('Enter');
    await expect(field(page).inputValue()).resolves.toBe('');
    const queued = page.getByRole('list', { name: "Messages en attente d'envoi" });
    await expect.poll(() => queued.locator('[data-queued-id]').count()).toBe(1);
    const id = await queued.locator('[data-queued-id]').first().getAttribute('data-queued-id');
    expect(id).toMatch(/^\d{13}-[0-9a-z]{6}$/);
    await field(page).press('ArrowUp');
    await expect.poll(() => field(page).inputValue()).toBe('hello');
    await expect.poll(() => queued.count()).toBe(0);
    release();
    await expect.poll(state, { timeout: 20_000 }).toBe('idle');
  });

  it('recalls history entries with ArrowUp and gives the draft back past the newest', async () => {
    await field(page).fill('');
    await field(page).press('ArrowUp');
    await expect.poll(() => field(page).inputValue()).toBe('première question');
    await field(page).press('ArrowDown');
    await expect.poll(() => field(page).inputValue()).toBe('');
  });

  it('gives the field the language of its text, and none with spell checking and corrections off in ! mode', async () => {
    const attrs = () =>
      field(page).evaluate((el) => Object.fromEntries(['lang', 'spellcheck', 'autocorrect', 'autocapitalize'].map((a) => [a, el.getAttribute(a)])));
    await field(page).fill('Bonjour, je voudrais que tu regardes le fichier de configuration avec moi');
    await expect.poll(attrs, { timeout: 15_000 }).toEqual({ lang: 'fr', spellcheck: 'true', autocorrect: 'on', autocapitalize: 'sentences' });
    await field(page).fill('!ls -la');
    await expect.poll(attrs, { timeout: 15_000 }).toEqual({ lang: null, spellcheck: 'false', autocorrect: 'off', autocapitalize: 'none' });
    await field(page).fill('');
  });

  it('toggles dictation on short presses of the voice key and stops on the release of a long one', async () => {
    await field(page).focus();
    const press = async (ms: number) => {
      await page.keyboard.down('Control');
      await page.keyboard.down('Space');
      await page.waitForTimeout(ms);
      await page.keyboard.up('Space');
      await page.keyboard.up('Control');
    };
    await press(120);
    await press(120);
    await press(600);
    const log = (await page.evaluate(() => (window as any).__dictationLog)) as string[];
    expect(log.filter((l) => !l.startsWith('KEYUP'))).toEqual(['start kbd_toggle', 'stop kbd_toggle', 'start kbd_toggle', 'stop kbd_ptt_release']);
    expect(log.filter((l) => l.startsWith('KEYUP')).map((l) => l.replace(/\d+ms/, 'Nms'))).toEqual([
      'KEYUP after Nms → stay recording (toggle 1)',
      'KEYUP after Nms → stop() (toggle 2)',
      'KEYUP after Nms → stop() (PTT release)',
    ]);
  });

  it('shows the fallback lane of the running dictation until it stops, on the badge and the recording button', async () => {
    const badge = page.getByRole('status').filter({ hasText: 'Voxtral' });
    const button = page.locator('button[data-action]');
    const texts = async () => ({ title: await button.getAttribute('title'), label: await button.getAttribute('aria-label') });
    await page.evaluate(() => (window as any).zentrovaDictation.start('button'));
    await expect.poll(texts).toEqual({ title: 'Arrêter la dictée', label: 'Arrêter la dictée' });
    for (const [lane, text, title, label] of [
      ['gladia', 'Voxtral indisponible — transcription via Gladia (léger délai)', 'Voxtral indisponible — Gladia streaming (léger délai)', 'Voxtral indisponible — Gladia streaming (léger délai)'],
      ['mistral_batch', "Voxtral + Gladia indisponibles — transcription en différé à l'arrêt", "Mode batch — Voxtral + Gladia indisponibles, transcription à l'arrêt", 'Arrêter la dictée (mode batch)'],
    ]) {
      await page.evaluate((l) => (window as any).__dictationFallback(l), lane);
      await expect.poll(() => badge.textContent()).toBe(text);
      await expect.poll(texts).toEqual({ title, label });
    }
    await page.evaluate(() => (window as any).zentrovaDictation.stop('button'));
    await expect.poll(() => badge.count()).toBe(0);
  });

  it('opens the model picker on "/model cl" with its query, and closes it when the command goes', async () => {
    await page.evaluate(() => localStorage.setItem('zentrova.modelsCatalogue', JSON.stringify([{ id: 'claude-sonnet-x', display_name: 'Claude Sonnet' }, { id: 'gpt-z' }])));
    await page.reload();
    await field(page).waitFor();
    await field(page).pressSequentially('/model cl');
    const picker = page.locator('[data-picker="model"]');
    await expect.poll(() => picker.locator('[role="option"]').allInnerTexts()).toEqual([expect.stringContaining('Claude Sonnet')]);
    await field(page).press('Tab');
    await expect.poll(() => field(page).inputValue()).toBe('/model claude-sonnet-x');
    await field(page).fill('bonjour');
    await field(page).dispatchEvent('input');
    await expect.poll(() => picker.count()).toBe(0);
    await field(page).fill('');
  });

  it('attaches a pasted BMP as PNG bytes', async () => {
    await page.evaluate((bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'capture.bmp', { type: 'image/bmp' }));
      document.querySelector('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, bmpBytes());
    const img = page.locator('.image-bar img').first();
    await img.waitFor({ timeout: 5_000 });
    expect(await img.getAttribute('data-media-type')).toBe('image/png');
    const src = (await img.getAttribute('src'))!;
    const bytes = Buffer.from(src.split(',')[1]!, 'base64');
    expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    await page.getByRole('button', { name: 'Retirer capture.bmp' }).click();
  });

  it('leaves a repair launch to the tab it names, and sends it once', async () => {
    const tabId = await page.locator('.chat-workspace [data-tab-id][data-tab-active="true"]').getAttribute('data-tab-id');
    const before = api.chatRequests().length;
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Réparation lancée.'])) });
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['En trop.'])) });
    await page.evaluate((id) => {
      window.dispatchEvent(new CustomEvent('zentrova:ke-fix-launch-tab', { detail: { tabId: 'tab-absent', text: 'répare ailleurs' } }));
      const detail = { tabId: id, text: 'répare ici' };
      window.dispatchEvent(new CustomEvent('zentrova:ke-fix-launch-tab', { detail }));
      window.dispatchEvent(new CustomEvent('zentrova:ke-fix-launch-tab', { detail }));
    }, tabId);
    await giveKey(page);
    await expect.poll(() => api.chatRequests().length, { timeout: 20_000 }).toBe(before + 1);
    await expect.poll(state, { timeout: 20_000 }).toBe('idle');
    await page.waitForTimeout(500);
    expect(api.chatRequests().length).toBe(before + 1);
  });
});
