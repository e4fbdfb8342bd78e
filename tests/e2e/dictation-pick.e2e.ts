// The pick key in the developer flavour: holding Ctrl+Alt+Space dictates into the composer through
// the back end's file-fed capture, and on release the "Alternatives" bubble lists each lane, their
// union and the reconciled text; Enter writes the highlighted choice in place of the raw text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { openMainWindow, startApp, spokenWav, startMakerApiAtBase, tourMarkerOf, type RunningApp } from './harness';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const KEY = 'zv-test-key-pick';
const fixtures = mkdtempSync(join(tmpdir(), 'zv-pick-'));
const wav = join(fixtures, 'parole-48k.wav');
const FINAL = 'Bonjour, ceci est un essai de dictée.';

describe('the pick key on the real page (developer flavour)', () => {
  let api: MakerApiStandIn;
  let browser: Browser;
  let app: RunningApp;
  let page: Page;

  beforeAll(async () => {
    spokenWav(fixtures, 'Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
    api = await startMakerApiAtBase();
    api.transcribe.script({ onEnd: [{ type: 'transcription.text.delta', text: 'bonjour ceci est ' }, { type: 'transcription.text.delta', text: 'un essai' }] });
    api.setBatch({ text: FINAL });
    for (let i = 0; i < 4; i++) api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bonjour, ceci est ', 'un essai de dictée.'])) });
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-'));
    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
    writeFileSync(join(home, '.kelvra', 'desktop_api_key'), KEY + '\n');
    app = await startApp({ ZENTROVA_AUDIO_INPUT: `file:${wav}`, ZENTROVA_FLAVOR: 'developer' }, { home });
    browser = await chromium.launch({
      executablePath: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'],
    });
    const context = await browser.newContext();
    await context.grantPermissions(['microphone']);
    page = await context.newPage();
    await page.addInitScript(() => localStorage.setItem('telemetry_opt_in', 'false'));
    await openMainWindow(page, app);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
    rmSync(fixtures, { recursive: true, force: true });
  });

  it('holds to dictate, then Enter keeps the highlighted alternative', { timeout: 90_000 }, async () => {
    const field = page.locator('[aria-label="Zone de saisie chat"] textarea');
    const button = page.locator('[aria-label="Zone de saisie chat"] button.btn-action');
    await field.click();
    await field.pressSequentially('Dit : ');
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.down('Space');
    const bubble = page.getByRole('region', { name: 'Alternatives de dictée multiple' });
    await expect.poll(() => bubble.count(), { timeout: 10_000 }).toBe(1);
    await expect.poll(() => button.getAttribute('data-mic-state'), { timeout: 10_000 }).toBe('transcribing');
    await expect.poll(() => api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 10_000 }).toBeGreaterThanOrEqual(3);
    // Held past the push-to-talk delay: the release ends the recording.
    await page.keyboard.up('Space');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await expect.poll(() => api.transcribe.sessions.at(-1)?.manifestOk ?? null, { timeout: 10_000 }).not.toBeNull();
    expect(await bubble.locator('header strong').textContent()).toBe('Alternatives');
    const rowIds = () => bubble.locator('tr.source-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-row')));
    await expect.poll(async () => (await rowIds()).at(-1), { timeout: 20_000 }).toBe('final-llm');
    await expect.poll(() => bubble.locator('tr.source-row[data-row="final-llm"] .text').textContent(), { timeout: 20_000 }).toContain('dictée.');
    const ids = await rowIds();
    expect(ids.slice(0, 2)).toEqual(['voxtral-raw', 'voxtral-batch-raw']);
    expect(ids).toContain('stt-union');
    // The reconciliation went to the chat proxy once the lanes were in, under the dictation's cache key.
    const dictationId = new Map(api.transcribe.sessions.at(-1)!.query).get('dictation_id');
    const final = api.dictationRequests().at(-1)!;
    expect(final.json).toMatchObject({ prompt_purpose: 'dictation', conv_id: `stt-final-reconcile-${dictationId}` });
    expect(final.json.messages[0].content).toContain('[realtime] bonjour ceci est un essai');
    expect(final.json.messages[0].content).toContain(`[batch] ${FINAL}`);
    // Nothing recording any more: Enter takes the highlighted (final) row in place of the raw text.
    await expect.poll(() => bubble.locator('.spinner').count(), { timeout: 20_000 }).toBe(0);
    await page.keyboard.press('Enter');
    await expect.poll(() => field.inputValue()).toBe(`Dit : ${FINAL}`);
    expect(await bubble.count()).toBe(0);
    // The pick's dictation ran no ordinary pipeline beside it: one plain batch call only.
    const plain = api.posted('/ai/transcribe/batch').filter((r: any) => r.json.context_bias === undefined);
    expect(plain.map((r: any) => r.json.dictation_id)).toEqual([dictationId]);
  });
});
