// The step-diff view on the real page in the developer flavour: from two side-by-side panels, the
// dialog reads panel A's latest dump from the maker-API stand-in and panel B's stored messages,
// draws the steps' rows classed against the gap registry, and closes on Escape.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openMainWindow, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import { writeMakerKey, KEY, lastUserContent } from './agentPage';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const json = (body: unknown) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

describe('the step-diff view of the side-by-side panels', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp({ ZENTROVA_FLAVOR: 'developer' }, {
      beforeStart: (home) => {
        writeMakerKey(home);
      },
    });
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await openMainWindow(page, app);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  const asked = (text: string) => api.requests.filter((r: any) => r.path === '/ai/proxy' && String(lastUserContent(r)).includes(text));

  it('opens from the panels with one column per panel and the engine rows', { timeout: 90_000 }, async () => {
    await expect.poll(() => page.evaluate(() => document.querySelector('.chat-workspace') !== null)).toBe(true);
    const field = page.locator('.chat-workspace [data-tab-active="true"] [aria-label="Zone de saisie chat"] textarea');
    await field.fill('/ke-vs');
    await field.press('Enter');
    await expect.poll(() => page.locator('.tab-mount[data-panel-label]').count(), { timeout: 10_000 }).toBe(2);

    for (const reply of ['Réponse de A.', 'Réponse de B, différente.']) api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents([reply])) });
    const row = page.getByRole('toolbar', { name: 'Panneaux VS' });
    await row.getByLabel('Prompt des panneaux').fill('Compare-toi');
    await row.getByRole('button', { name: 'Envoyer aux 2' }).click();
    await expect.poll(() => asked('Compare-toi').length, { timeout: 20_000 }).toBe(2);
    for (const label of ['A', 'B'])
      await expect.poll(() => page.locator(`.tab-mount[data-panel-label="${label}"] .message-assistant`).count(), { timeout: 20_000 }).toBe(1);

    // One panel's conversation has a dump on the stand-in; the other's has none (404).
    const convs = [...new Set(asked('Compare-toi').map((r: any) => (r.full ?? r.json)?.conv_id as string))];
    expect(convs.length).toBe(2);
    const first = convs[0]!;
    api.queue(`/admin-c5e7a2/dump/by-conv/${encodeURIComponent(first)}`, json({ dumps: [{ filename: 'd-001.json', date_dir: '2026-12-15' }] }));
    api.queue('/admin-c5e7a2/dump/file/d-001.json', json({
      status: 'ok',
      started_at: '2026-12-15T10:00:00Z',
      context: { provider: 'anthropic', conv_id: first },
      request: { call_params: { model: 'claude-x', system: 'Tu es utile.', messages: [{ role: 'user', content: 'Compare-toi' }] } },
      response: { text: 'Réponse de A.' },
    }));

    await row.getByRole('button', { name: 'Diff par étapes' }).click();
    const dialog = page.getByRole('dialog', { name: 'Diff par étapes des panneaux VS' });
    await dialog.waitFor({ timeout: 15_000 });
    const head = dialog.locator('.sd-head');
    await expect.poll(() => head.getAttribute('data-ready'), { timeout: 15_000 }).toBe('1');
    expect(await dialog.locator('.sd-title').innerText()).toBe('⇄ Diff par étapes');
    expect(await dialog.locator('.sd-col-head').count()).toBe(2);
    expect(Number(await head.getAttribute('data-rows'))).toBeGreaterThan(0);
    // The dump is read for one column; the other shows its stored messages.
    expect(api.requests.some((r: any) => r.path === '/admin-c5e7a2/dump/file/d-001.json')).toBe(true);
    expect(await dialog.locator('.sd-partial').count()).toBe(1);
    expect(await dialog.locator('[data-row-class="ne"]').count()).toBeGreaterThan(0);
    // Every row fits: the automatic expansion opens them and gives the last one the room left.
    const last = dialog.locator('.sd-row').last();
    await expect
      .poll(() => last.evaluate((el) => el.classList.contains('row-open') && parseFloat(getComputedStyle(el).getPropertyValue('--cap-extra')) > 0))
      .toBe(true);

    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
  });
});
