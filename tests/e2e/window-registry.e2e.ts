// The registry of which conversation each window shows, on the real page and the real back end:
// the chat view writes the main window's entry and clears it when the page unloads; a
// conversation that another window's entry claims is routed to that window, and since the
// headless host has no other window (listing and focusing answer their failure), the stale entry
// is purged and the conversation loads here.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { callCommand, launchBrowser, openMainWindow, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

const MAIN_KEY = 'zentrova.window.main.convId';
const OTHER_KEY = 'zentrova.window.conv-7.convId';

describe('the multi-window registry', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let context: BrowserContext;
  let page: Page;
  const warnings: string[] = [];

  async function save(convId: string, title: string, words: string): Promise<void> {
    const at = Date.now() - 60_000;
    const messages = [
      { id: 1, type: 'user', content: `Question ${words}`, receivedAt: at - 1000 },
      { id: 2, type: 'assistant', content: `Réponse ${words}`, receivedAt: at },
    ];
    const body = { version: 4, convId, title, messages, messageIndex: messages.length, savedAt: at, model: 'claude-sonnet-4-5' };
    const meta = { convId, title, messageIndex: messages.length, messageCount: messages.length, savedAt: at, lastMessageAt: at };
    const res = await callCommand(app, 'conv_save', { convId, payload: JSON.stringify(body), meta });
    expect(res.ok, await res.clone().text()).toBe(true);
  }

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp();
    await save('conv_atlas', 'Atlas', 'cartes');
    await save('conv_boreal', 'Boréal', 'forêts');
    browser = await launchBrowser();
    // One context holds the profile's storage for the window's page and the reader below.
    context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addInitScript(() => localStorage.getItem('telemetry_opt_in') === null && localStorage.setItem('telemetry_opt_in', 'false'));
    page = await context.newPage();
    page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
    await openMainWindow(page, app);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  const history = () => page.getByRole('dialog', { name: 'Historique conversations' });
  const shownConv = () => page.locator('.chat-workspace [data-tab-active="true"] .message-list').getAttribute('data-conv-id');
  const stored = (p: Page, key: string) => p.evaluate((k) => localStorage.getItem(k), key);
  async function choose(convId: string): Promise<void> {
    if ((await history().count()) === 0) await page.getByRole('button', { name: 'Historique' }).click();
    const row = history().locator(`.history-row[data-conv-id="${convId}"]`);
    await row.waitFor({ timeout: 15_000 });
    await row.click();
    await expect.poll(() => history().count()).toBe(0);
  }

  it("writes the main window's entry for the conversation it shows", async () => {
    await choose('conv_atlas');
    await expect.poll(shownConv, { timeout: 15_000 }).toBe('conv_atlas');
    await expect.poll(() => stored(page, MAIN_KEY)).toBe('conv_atlas');
  });

  it('routes a conversation claimed by a window that is gone, purges its entry, and loads it here', async () => {
    await page.evaluate(([k, v]) => localStorage.setItem(k!, v!), [OTHER_KEY, 'conv_boreal']);
    warnings.length = 0;
    await choose('conv_boreal');
    await expect.poll(shownConv, { timeout: 15_000 }).toBe('conv_boreal');
    expect(await stored(page, OTHER_KEY)).toBeNull();
    await expect.poll(() => stored(page, MAIN_KEY)).toBe('conv_boreal');
    const listed = warnings.findIndex((w) => w.startsWith('[multi-window] list windows failed, falling back to raw registry:'));
    const focused = warnings.findIndex((w) => w.startsWith('[multi-window] focus failed, purge stale entry + load locally:'));
    expect(listed, warnings.join('\n')).toBeGreaterThanOrEqual(0);
    expect(focused).toBeGreaterThan(listed);
    expect(warnings[focused]).toContain('affichage indisponible (hôte sans écran)');
  });

  it('ignores the entry of the own window when choosing the conversation again', async () => {
    warnings.length = 0;
    await choose('conv_atlas');
    await expect.poll(shownConv, { timeout: 15_000 }).toBe('conv_atlas');
    expect(warnings.filter((w) => w.includes('[multi-window] focus failed'))).toEqual([]);
  });

  it("clears the window's entry when its page unloads", async () => {
    // Another page of the same origin and profile reads the shared storage: one of the page's
    // scripts shown as text, so that it does not boot a second main window.
    const script = await page.evaluate(() => document.querySelector<HTMLScriptElement>('script[src]')!.src);
    const reader = await context.newPage();
    await reader.goto(script);
    expect(await stored(reader, MAIN_KEY)).toBe('conv_atlas');
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => stored(reader, MAIN_KEY)).toBeNull();
    await reader.close();
  });
});
