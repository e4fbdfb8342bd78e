// The updater as the real page shows it, against the update storage stand-in (inside the maker-API
// stand-in, where the page's build looks for its releases) signing with a key made for this run:
// an equal marker reads "À jour", a newer release is staged, and the main window's close installs it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer, type AddressInfo } from 'node:net';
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

  it('keeps a failed check\'s French text inside the status line\'s row, covering no neighbour at any width', async () => {
    // A storage address nothing listens on: the marker and the manifest both fail to connect.
    const closed = await new Promise<number>((done) => {
      const probe = createServer();
      probe.listen(0, '127.0.0.1', () => {
        const { port } = probe.address() as AddressInfo;
        probe.close(() => done(port));
      });
    });
    const runtime = join(scratch, 'unreachable');
    mkdirSync(runtime, { mode: 0o700 });
    const app = await startApp({ XDG_RUNTIME_DIR: runtime, ZENTROVA_TEST_UPDATE_STORAGE: `http://127.0.0.1:${closed}/releases`, ZENTROVA_TEST_UPDATE_PUBKEY: storage.pubkey });
    running.push(app);
    Object.assign(storage.state, { marker: 'absent', scenario: 'good' });
    const page = await openPage(app);
    await page.getByTestId('updater-status').filter({ hasText: 'Échec' }).waitFor({ timeout: 20_000 });
    expect(await statusText(page)).toBe('Échec · serveur de mises à jour injoignable');
    for (const width of [1400, 1200, 1000, 820, 640, 520, 420]) {
      await page.setViewportSize({ width, height: 800 });
      const overlaps = await page.evaluate(() => {
        const line = document.querySelector<HTMLElement>('[data-testid="updater-status"]');
        const row = [...document.querySelectorAll<HTMLElement>('.statusline .row')].find((r) => r.getBoundingClientRect().width > 0);
        if (!line || !row) return ['no status line'];
        const box = line.getBoundingClientRect();
        if (box.width === 0) return [];
        const found: string[] = [];
        if (box.left < 0 || box.right > window.innerWidth) found.push('outside the window');
        for (const widget of row.children) {
          if (widget === line || widget.contains(line)) continue;
          const r = widget.getBoundingClientRect();
          if (r.width === 0 || r.height === 0) continue;
          const apart = r.right <= box.left + 0.5 || r.left >= box.right - 0.5 || r.bottom <= box.top + 0.5 || r.top >= box.bottom - 0.5;
          if (!apart) found.push(`${widget.className || widget.tagName}: ${widget.textContent?.trim().slice(0, 20)}`);
        }
        return found;
      });
      expect({ width, overlaps }).toEqual({ width, overlaps: [] });
    }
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
