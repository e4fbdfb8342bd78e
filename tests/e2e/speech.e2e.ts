// Reading replies aloud on the real page and the real back end, with an espeak-ng double on the
// application's PATH: the sound settings list the double's voices, the reply sound's "Tester"
// plays the built-in ding even with the switch off, and a finished reply reaches the double's standard input as plain text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import { sseChunks, textReplyEvents, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { KEY } from './agentPage';

const SPEAKER = `#!/bin/sh
dir=$(dirname "$0")
if [ "$1" = "--voices" ]; then
  printf 'Pty Language       Age/Gender VoiceName          File                 Other Languages\\n 5  fr-fr           --/M      French_(France)    roa/fr               (fr 5)\\n'
  exit 0
fi
printf '%s\\n' "$*" > "$dir/argv.txt"
cat > "$dir/spoken.tmp" && mv "$dir/spoken.tmp" "$dir/spoken.txt"
`;

describe('reading replies aloud', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const bin = mkdtempSync(join(tmpdir(), 'zv-e2e-speech-'));

  beforeAll(async () => {
    writeFileSync(join(bin, 'espeak-ng'), SPEAKER);
    chmodSync(join(bin, 'espeak-ng'), 0o755);
    api = await startMakerApiAtBase();
    app = await startApp({ PATH: `${bin}:${process.env.PATH}` });
    browser = await launchBrowser();
    page = await browser.newPage();
    // Headless Chromium has no audio output: the played sources are recorded instead.
    await page.addInitScript(() => {
      (window as any).__played = [];
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        (window as any).__played.push({ src: this.src.slice(0, 80), volume: this.volume });
        return Promise.resolve();
      };
    });
    await page.goto(app.endpoint.windows.main);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
  }, 60_000);
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
    rmSync(bin, { recursive: true, force: true });
  });

  it('lists the voices, tests the reply sound and reads a finished reply', { timeout: 60_000 }, async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'sound' } })));
    const screen = page.getByRole('dialog', { name: 'Réglages' });
    await screen.getByLabel("Lire les réponses d'Zentrova à voix haute").check();
    const voices = screen.getByLabel('Voix système');
    await expect.poll(() => voices.locator('option').allInnerTexts(), { timeout: 10_000 }).toEqual(['Voix système', 'French_(France) — fr-fr']);
    await voices.selectOption('French_(France)');

    // "Tester" plays while the switch is off, and the switch stays off.
    const soundSwitch = screen.getByLabel('Jouer un son quand Zentrova termine sa réponse');
    await soundSwitch.uncheck();
    await screen.locator('[data-settings-section="replySound"]').getByRole('button', { name: 'Tester' }).click();
    await expect.poll(() => page.evaluate(() => (window as any).__played)).toEqual([{ src: expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/reply-ding\.wav$/), volume: 0.8 }]);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'sound' } })));
    expect(await soundSwitch.isChecked()).toBe(false);
    await soundSwitch.check();
    await page.keyboard.press('Escape');

    api.queue('/ai/proxy', { chunks: sseChunks(textReplyEvents(['Bonjour **à toi**.\n', '```\ncode\n```\nÀ bientôt 🎉'])) });
    const field = page.locator('[aria-label="Zone de saisie chat"] textarea').first();
    await field.fill('Salut');
    await page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();

    await expect.poll(() => existsSync(join(bin, 'spoken.txt')), { timeout: 20_000 }).toBe(true);
    expect(readFileSync(join(bin, 'spoken.txt'), 'utf8')).toBe('Bonjour à toi. À bientôt\n');
    expect(readFileSync(join(bin, 'argv.txt'), 'utf8')).toBe('-v French_(France) --stdin\n');
    // The reply's end played the sound once more.
    await expect.poll(() => page.evaluate(() => (window as any).__played.length)).toBe(2);
  });
});
