// The settings' local dictation model panel in the real page, answered by the real stt_local
// commands: with the scripted fake helper named by ZENTROVA_STT_LOCAL_BIN it installs the model
// with the helper's own progress events; without any helper it says the engine is missing while
// the rest of the dictation settings stay.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, openMainWindow, repoRoot, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

const MiB = 1024 * 1024;
const status = (ready: boolean) =>
  JSON.stringify({ ok: true, payload: { dir: '/models/parakeet', ready, files: [{ name: 'encoder.onnx', present: ready, size: 640 * MiB }], helper: 'fake' } });
const progress = (fileIndex: number, received: number, attempt = 1) =>
  JSON.stringify({
    event: 'progress',
    payload: { file: 'encoder.onnx', file_index: fileIndex, file_count: 2, file_received: received, file_total: 320 * MiB, overall_received: received, overall_total: 640 * MiB, attempt },
  });

describe('the local dictation model panel', () => {
  let api: MakerApiStandIn;
  let browser: Browser;
  let app: RunningApp | undefined;
  let page: Page | undefined;
  let helperDir: string;

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    browser = await launchBrowser();
  });
  afterEach(async () => {
    await page?.close();
    await app?.stop();
    page = undefined;
    app = undefined;
    if (helperDir) rmSync(helperDir, { recursive: true, force: true });
  });
  afterAll(async () => {
    await browser?.close();
    await api?.close();
  });

  // Swapped in whole, so that the helper never reads half an answer.
  const answer = (op: string, lines: string[]) => {
    writeFileSync(join(helperDir, `${op}.part`), lines.map((l) => l + '\n').join(''));
    renameSync(join(helperDir, `${op}.part`), join(helperDir, `${op}.jsonl`));
  };
  const openDictationSettings = async (env: Record<string, string>) => {
    app = await startApp(env);
    page = await browser.newPage();
    await openMainWindow(page, app);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'voice' } })));
    return page.getByRole('dialog', { name: 'Réglages' });
  };

  it('installs the model with the progress events of the real download, then shows it installed', async () => {
    helperDir = mkdtempSync(join(tmpdir(), 'zv-stt-helper-'));
    const bin = join(helperDir, 'zentrova-stt-local');
    copyFileSync(join(repoRoot, 'components/stt-adapter/tests/fake-stt-helper.sh'), bin);
    answer('status', [status(false)]);
    answer('download', [progress(0, 100 * MiB), progress(1, 300 * MiB, 2), '#hold', progress(1, 640 * MiB, 2), status(true)]);
    const screen = await openDictationSettings({ ZENTROVA_STT_LOCAL_BIN: bin });
    const panel = screen.locator('[data-stt-local]');
    await panel.getByRole('button', { name: 'Installer le modèle (~670 Mo)' }).click();
    await expect.poll(() => panel.locator('[data-download-progress]').innerText()).toBe('300.0 Mo / 640.0 Mo · fichier 2/2 · nouvelle tentative (2) · 47 %');
    expect(await panel.getByRole('progressbar', { name: 'Téléchargement du modèle de dictée locale' }).getAttribute('value')).toBe(String(300 / 640));
    expect(await panel.innerText()).toContain('Téléchargement du modèle…');
    answer('status', [status(true)]);
    writeFileSync(join(helperDir, 'go'), '');
    await expect.poll(() => panel.innerText()).toContain('✓ Modèle installé (640.0 Mo)');
    const ops = readFileSync(join(helperDir, 'requests.log'), 'utf8')
      .trim()
      .split('\n')
      .map((l) => JSON.parse(l) as { op: string; payload: unknown });
    expect(ops.map((r) => r.op)).toEqual(['status', 'download']);
    expect(ops[1]!.payload).toEqual({ model: 'parakeet-tdt' });

    await panel.getByRole('button', { name: 'Supprimer le modèle' }).click();
    expect(await panel.innerText()).toContain('Supprimer libère 640.0 Mo. Le modèle devra être retéléchargé pour réutiliser la dictée locale.');
  });

  it('without a helper says the engine is missing, and the other dictation settings stay', async () => {
    helperDir = '';
    const screen = await openDictationSettings({});
    const absent = screen.locator('[data-stt-helper-absent]');
    await expect.poll(() => absent.innerText()).toContain('Moteur de dictée locale indisponible dans cette version.');
    expect(await absent.innerText()).toContain(
      "Cette version de l'app n'embarque pas le moteur de dictée locale. Mets l'app à jour depuis le canal officiel ; en attendant, les autres modes de dictée fonctionnent.",
    );
    expect(await screen.locator('[data-stt-local]').count()).toBe(0);
    expect(await screen.getByRole('button', { name: 'Tester le micro' }).count()).toBe(1);
    expect(await screen.getByRole('textbox', { name: 'Vocabulaire de dictée' }).count()).toBe(1);
  });
});
