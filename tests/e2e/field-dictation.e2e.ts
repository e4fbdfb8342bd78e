// Dictation into a field other than the composer, in the real page: the voice key pressed in the
// settings' search field starts a dictation through the back end's file-fed capture and the
// transcription stand-in; the realtime text arrives at the caret, the batch lane and the model's
// reconciliation then replace it; a refused transcription shows its error in the indicator,
// which goes away on its own.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openMainWindow, startApp, spokenWav, startMakerApiAtBase, tourMarkerOf, type RunningApp } from './harness';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';

const KEY = 'zv-test-key-champ';
const fixtures = mkdtempSync(join(tmpdir(), 'zv-champ-'));
const wav = join(fixtures, 'parole-48k.wav');

describe('dictation into any field of the main window', () => {
  let api: MakerApiStandIn;
  let browser: Browser;
  let app: RunningApp | undefined;
  let page: Page | undefined;

  beforeAll(async () => {
    spokenWav(fixtures, 'Bonjour, ceci est un essai de dictée pour le micro du logiciel.');
    api = await startMakerApiAtBase();
    browser = await launchBrowser();
  });
  afterEach(async () => {
    await page?.close();
    await app?.stop();
    page = undefined;
    app = undefined;
  });
  afterAll(async () => {
    await browser?.close();
    await api?.close();
    rmSync(fixtures, { recursive: true, force: true });
  });

  async function openSettingsField(): Promise<ReturnType<Page['locator']>> {
    const home = mkdtempSync(join(tmpdir(), 'zv-e2e-'));
    mkdirSync(join(home, '.kelvra', 'welcome-state'), { recursive: true });
    writeFileSync(tourMarkerOf(home), '2026-01-01T00:00:00.000Z');
    writeFileSync(join(home, '.kelvra', 'desktop_api_key'), KEY + '\n');
    app = await startApp({ ZENTROVA_AUDIO_INPUT: `file:${wav}` }, { home });
    page = await browser.newPage();
    await page.addInitScript(() => localStorage.setItem('zentrova.perms.userConsented.microphone', '1'));
    await openMainWindow(page, app);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'voice' } })));
    const field = page.getByRole('dialog', { name: 'Réglages' }).getByRole('searchbox', { name: 'Rechercher un réglage' });
    await field.click();
    return field;
  }

  it('toggles a dictation with two short presses of the voice key; the text arrives at the caret, then the final text', { timeout: 90_000 }, async () => {
    api.transcribe.reset();
    api.requests.length = 0;
    api.transcribe.script({ onEnd: [{ type: 'transcription.text.delta', text: 'bonjour ceci est ' }, { type: 'transcription.text.delta', text: 'un essai' }] });
    api.setBatch({ text: 'Bonjour ceci est un essai de dictée' });
    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bonjour ceci est ', 'un essai de dictée'])) });
    const field = await openSettingsField();
    await page!.keyboard.press('Control+Space');
    await expect.poll(() => api.transcribe.sessions.at(-1)?.appends ?? 0, { timeout: 15_000 }).toBeGreaterThanOrEqual(3);
    // A short press started it and it keeps listening, with the halo on the field.
    await expect.poll(() => field.getAttribute('class'), { timeout: 5_000 }).toContain('dictation-target');
    await page!.keyboard.press('Control+Space');
    await expect.poll(() => api.transcribe.sessions.at(-1)?.manifestOk ?? null, { timeout: 10_000 }).not.toBeNull();
    await expect.poll(() => field.inputValue(), { timeout: 15_000 }).toBe('Bonjour ceci est un essai de dictée');
    expect(api.transcribe.sessions).toHaveLength(1);
    expect(api.posted('/ai/transcribe/batch')).toHaveLength(1);
    // Nothing went into the composer.
    expect(await page!.locator('[aria-label="Zone de saisie chat"] textarea').inputValue()).toBe('');
  });

  it('shows a refused transcription in the indicator, which then goes away', { timeout: 90_000 }, async () => {
    api.transcribe.reset();
    api.requests.length = 0;
    // Every handshake of the realtime socket refused: five attempts, and five more for the replay
    // of the buffered audio, then the failure.
    for (let i = 0; i < 10; i++) api.transcribe.script({ refuse: 429 });
    await openSettingsField();
    await page!.keyboard.press('Control+Space');
    const indicator = page!.locator('.global-dictation-indicator');
    await expect.poll(() => indicator.textContent(), { timeout: 20_000 }).toContain('⚠');
    await expect.poll(() => indicator.isHidden(), { timeout: 15_000 }).toBe(true);
  });
});
