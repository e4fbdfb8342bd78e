// The updater as the real page shows it, against the update storage stand-in (inside the maker-API
// stand-in, where the page's build looks for its releases) signing with a key made for this run:
// an equal marker reads "À jour", a newer release is staged, and the main window's close installs it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { startMakerApi, type MakerApiStandIn } from '../standins/maker-api/server.mjs';
import { createUpdateStorage, type UpdateStorage } from '../standins/update-storage/server.mjs';
import { callCommand, launchBrowser, makerApiBase, openMainWindow, startApp, waitFor, type RunningApp } from './harness';

describe('the updater of the real page', () => {
  let api: MakerApiStandIn;
  let storage: UpdateStorage;
  let browser: Browser;
  let scratch: string;
  const running: RunningApp[] = [];

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'zv-updater-'));
    const base = new URL(makerApiBase());
    storage = createUpdateStorage({ recordPath: join(scratch, 'installer-args'), origin: () => base.origin });
    api = await startMakerApi({ host: base.hostname, port: Number(base.port || 80), releases: storage });
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    for (const app of running) await app.stop();
    await api?.close();
    rmSync(scratch, { recursive: true, force: true });
  });

  /** The application with its own runtime folder, where updates are staged. */
  async function start(name: string): Promise<{ app: RunningApp; runtime: string }> {
    const runtime = join(scratch, name);
    mkdirSync(runtime, { mode: 0o700 });
    const app = await startApp({
      XDG_RUNTIME_DIR: runtime,
      ZENTROVA_TEST_UPDATE_STORAGE: `${makerApiBase().replace(/\/+$/, '')}${storage.prefix}`,
      ZENTROVA_TEST_UPDATE_PUBKEY: storage.pubkey,
    });
    running.push(app);
    return { app, runtime };
  }

  async function openPage(app: RunningApp): Promise<Page> {
    const page = await browser.newPage();
    await openMainWindow(page, app);
    return page;
  }

  const versionOf = async (app: RunningApp) => (await (await callCommand(app, 'plugin:app|version', {})).json()) as string;
  const statusText = (page: Page) => page.getByTestId('updater-status').textContent({ timeout: 20_000 });

  it('reads "À jour" with the running version when the marker names it', async () => {
    const { app } = await start('equal');
    const version = await versionOf(app);
    storage.requests.length = 0;
    Object.assign(storage.state, { marker: version, version: '99.0.0', scenario: 'good' });
    const page = await openPage(app);
    await page.getByTestId('updater-status').filter({ hasText: 'À jour' }).waitFor({ timeout: 20_000 });
    expect(await statusText(page)).toBe(`À jour · ${version}`);
    // The marker was enough: no manifest was asked for.
    expect(storage.requests.some((r) => r.path.endsWith('/latest.json'))).toBe(false);
    await page.close();
  });

  it('stages a newer release, shows it ready, and installs it when the main window closes', async () => {
    storage.requests.length = 0;
    Object.assign(storage.state, { marker: '99.0.0', version: '99.0.0', scenario: 'good' });
    const { app, runtime } = await start('newer');
    const version = await versionOf(app);
    const page = await openPage(app);
    await page.getByTestId('updater-status').filter({ hasText: 'prête' }).waitFor({ timeout: 20_000 });
    expect(await statusText(page)).toBe('99.0.0 prête · relancer');
    const folder = readdirSync(runtime).find((n) => n.endsWith('-update'));
    expect(folder && readdirSync(join(runtime, folder))).toEqual(['Zentrova-update-99.0.0-setup']);
    expect(existsSync(join(scratch, 'installer-args'))).toBe(false);

    // Headless, the window service's close is the user's close: the shell holds it and the page installs.
    const exited = new Promise<number | null>((done) => app.proc.once('exit', (code) => done(code)));
    expect((await callCommand(app, 'plugin:window|close', { label: 'main' })).status).toBe(200);
    expect(await exited).toBe(0);
    const args = await waitFor('the installer record', () => {
      const text = existsSync(join(scratch, 'installer-args')) ? readFileSync(join(scratch, 'installer-args'), 'utf8') : '';
      return text ? text : undefined;
    });
    expect(args).toBe('/S /UPDATE\n');
    expect(app.stderr()).toContain('[win_update] close of `main` held for the staged update');
    const lifecycle = JSON.parse(readFileSync(join(app.dataDir, 'lifecycle_state.json'), 'utf8'));
    expect(lifecycle.last_clean_app_version).toBe(version);
    expect(lifecycle.current_boot).toBeNull();
  });
});
