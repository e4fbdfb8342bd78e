// Reading replies aloud on the real page and the real back end, with an espeak-ng double on the
// application's PATH: the sound settings list the double's voices, the reply sound's "Tester"
// plays the built-in ding even with the switch off, and a finished reply reaches the double's standard input as plain text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { callCommand, launchBrowser, startApp, startMakerApiAtBase, type RunningApp } from './harness';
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

  it('plays the chosen sound from the page origin, and serves no other file there', { timeout: 60_000 }, async () => {
    const music = join(app.home, 'Musique');
    mkdirSync(music, { recursive: true });
    const chosen = join(music, 'fin.wav');
    execFileSync('sox', ['-n', '-r', '16000', '-c', '1', chosen, 'synth', '0.2', 'sine', '880']);
    const choose = async (path: string) => {
      for (const [command, args] of [
        ['set', { key: 'zentrova.replySound.path', value: path }],
        ['save', {}],
      ] as const)
        expect((await callCommand(app, `plugin:store|${command}`, { path: 'settings.json', ...args })).status).toBe(200);
    };
    // What the page's origin answers at an address, as the page itself asks it.
    const served = (address: string) =>
      page.evaluate(async (a) => {
        const res = await fetch(a);
        const bytes = new Uint8Array(await res.arrayBuffer());
        let binary = '';
        for (const b of bytes) binary += String.fromCharCode(b);
        return { status: res.status, type: res.headers.get('content-type'), body: btoa(binary) };
      }, address);
    const fileBody = (path: string) => readFileSync(path).toString('base64');

    const openSound = async () => {
      await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'sound' } })));
      const screen = page.getByRole('dialog', { name: 'Réglages' });
      await screen.locator('[data-settings-section="replySound"]').getByRole('button', { name: 'Tester' }).click();
      await expect.poll(() => page.evaluate(() => (window as any).__played.at(-1)?.src ?? '')).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/__reply-sound\?v=/);
      await page.keyboard.press('Escape');
      const src = await page.evaluate(() => (window as any).__played.at(-1).src as string);
      return new URL(src).pathname + new URL(src).search;
    };

    // A path the page writes into its settings is no pick: nothing is served for it.
    await choose(chosen);
    await page.reload();
    expect((await served(await openSound())).status).not.toBe(200);

    // A sound chosen before picks were recorded (the settings hold it, no record exists) is
    // adopted at the next start and keeps playing.
    await app.kill();
    app = await startApp({ PATH: `${bin}:${process.env.PATH}` }, { home: app.home, beforeStart: () => rmSync(join(app.dataDir, 'file-picks'), { recursive: true, force: true }) });
    await page.goto(app.endpoint.windows.main);
    expect(await served(await openSound())).toEqual({ status: 200, type: 'audio/wav', body: fileBody(chosen) });

    // The route serves the chosen audio file only: no other spelling of it, and no file the
    // settings could be steered to that is not audio, is behind a link, or is the app's own.
    const secret = join(app.home, 'notes.txt');
    writeFileSync(secret, 'secret du compte');
    const linked = join(music, 'lien.wav');
    symlinkSync(secret, linked);
    const kelvraSound = join(app.home, '.kelvra', 'fin.wav');
    mkdirSync(join(app.home, '.kelvra'), { recursive: true });
    copyFileSync(chosen, kelvraSound);
    const appDataSound = join(app.dataDir, 'fin.wav');
    copyFileSync(chosen, appDataSound);
    for (const other of ['/__reply-sound/', '/__reply-sound.wav', '/__Reply-sound'])
      expect((await served(other)).body, other).not.toBe(fileBody(chosen));
    for (const steered of [secret, linked, kelvraSound, appDataSound, '/etc/passwd', 'Musique/fin.wav']) {
      await choose(steered);
      const answer = await served('/__reply-sound');
      expect(answer.status, steered).not.toBe(200);
      expect(answer.body, steered).not.toBe(fileBody(chosen));
      expect(atob(answer.body), steered).not.toContain('secret du compte');
    }
    // Chosen again, the file is served again.
    await choose(chosen);
    expect((await served('/__reply-sound')).body).toBe(fileBody(chosen));
  });
});
