// The page's start: the entry page's static first frame, drawn before any script in the system's
// light or dark colours and replaced by the mounted root with nothing left behind; the work after
// the first view started in a window that paints no frame; and a part loaded at its first use,
// whose chunk cannot be fetched.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, pageBooted } from './harness';
import { appRig, pageLifecycleReports } from './rigs';

describe('the page start', () => {
  const rig = appRig();

  const bodyBackground = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

  it.each([
    { scheme: 'light' as const, background: 'rgb(213, 222, 235)' },
    { scheme: 'dark' as const, background: 'rgb(12, 16, 28)' },
  ])('shows the frame in the $scheme colours, then the mounted root on the same background', async ({ scheme, background }) => {
    const page = await rig.browser.newPage();
    await page.emulateMedia({ colorScheme: scheme });
    // What #app holds after each change: the frame, the root, or neither.
    await page.addInitScript(() => {
      const states: string[] = [];
      (window as unknown as { __appStates: string[] }).__appStates = states;
      new MutationObserver(() => {
        const app = document.getElementById('app');
        if (!app) return;
        states.push(app.querySelector('.zv-frame') ? 'frame' : app.querySelector('.app-root') ? 'root' : 'empty');
      }).observe(document, { childList: true, subtree: true });
    });
    // The page's script waits until the frame was seen.
    let release!: () => void;
    const released = new Promise<void>((r) => (release = r));
    await page.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
      await released;
      await route.continue();
    });
    await page.goto(rig.app.endpoint.windows.main, { waitUntil: 'commit' });
    const frame = page.locator('#app > .zv-frame');
    await frame.waitFor({ state: 'visible' });
    expect(await frame.innerText()).toBe('Zentrova Desktop');
    expect(await bodyBackground(page)).toBe(background);
    const composerOutline = await page.locator('.zv-frame-composer > div').boundingBox();
    expect(composerOutline?.height).toBeGreaterThan(40);

    release();
    await pageBooted(page);
    expect(await page.locator('.zv-frame').count()).toBe(0);
    expect(await page.locator('#app > .app-root').count()).toBe(1);
    expect(await bodyBackground(page)).toBe(background);
    const states = await page.evaluate(() => (window as unknown as { __appStates: string[] }).__appStates);
    expect(states.slice(states.indexOf('frame')).filter((s) => s === 'empty')).toEqual([]);
    expect(states.at(-1)).toBe('root');
    await page.close();
  });

  it('draws the composer first, then the rail, the transcript and the status line, and the composer stays where it was', async () => {
    const page = await rig.browser.newPage();
    // At each frame, where the composer's field is and which of the other parts are there.
    await page.addInitScript(() => {
      type Seen = { rect: number[]; rail: boolean; transcript: boolean; status: boolean };
      const seen: Seen[] = [];
      (window as unknown as { __firstView: Seen[] }).__firstView = seen;
      const look = () => {
        const field = document.querySelector('[aria-label="Zone de saisie chat"] textarea');
        if (field) {
          const r = field.getBoundingClientRect();
          seen.push({
            rect: [r.x, r.y, r.width, r.height],
            rail: !!document.querySelector('aside[aria-label="Navigation"]'),
            transcript: !!document.querySelector('.message-list-frame'),
            status: !!document.querySelector('.statusline'),
          });
        }
        if (seen.length < 30) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await page.goto(rig.app.endpoint.windows.main);
    type Seen = { rect: number[]; rail: boolean; transcript: boolean; status: boolean };
    const seen = () => page.evaluate(() => (window as unknown as { __firstView: Seen[] }).__firstView);
    await expect.poll(async () => (await seen()).length, { timeout: 15_000 }).toBe(30);
    const frames = await seen();
    expect(frames[0]).toMatchObject({ rail: false, transcript: false, status: false });
    const settled = frames.findIndex((f) => f.rail && f.transcript && f.status);
    expect(settled).toBeGreaterThan(0);
    expect(frames.slice(settled).every((f) => f.rail && f.transcript && f.status)).toBe(true);
    for (const f of frames) for (const [i, v] of f.rect.entries()) expect(Math.abs(v - frames[0].rect[i])).toBeLessThan(0.5);
    await page.close();
  });

  it.each([
    { window: 'that paints', paints: true },
    { window: 'hidden, that paints no frame', paints: false },
  ])('starts the work after the first view (its lifecycle report, the issue queue) in a window $window', async ({ paints }) => {
    const page = await rig.browser.newPage();
    if (!paints)
      await page.addInitScript(() => {
        Object.defineProperty(document, 'visibilityState', { get: () => 'hidden' });
        Object.defineProperty(document, 'hidden', { get: () => true });
        window.requestAnimationFrame = () => 0;
      });
    const reports = pageLifecycleReports(rig.api);
    await openMainWindow(page, rig.app);
    await expect.poll(() => pageLifecycleReports(rig.api), { timeout: 20_000 }).toBe(reports + 1);
    await page.close();
  });

  it('shows a lazy part loading, then a clear error when its chunk cannot be fetched, and the part once it can', async () => {
    const page = await rig.browser.newPage();
    await openMainWindow(page, rig.app);
    const chunk = /\/assets\/SettingsScreen-[^/]+\.js$/;
    await page.route(chunk, (route) => route.abort('connectionrefused'));
    const open = () => page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: {} })));
    await open();
    const alert = page.getByRole('alert').filter({ hasText: 'Réglages : chargement impossible' });
    await alert.waitFor();
    expect(await alert.innerText()).toMatch(/^Réglages : chargement impossible — .+/);
    expect(await page.getByRole('dialog', { name: 'Réglages' }).count()).toBe(0);

    await page.unroute(chunk);
    await alert.getByRole('button', { name: 'Réessayer' }).click();
    await page.getByRole('dialog', { name: 'Réglages' }).waitFor();
    expect(await alert.count()).toBe(0);
    await page.close();
  });
});
