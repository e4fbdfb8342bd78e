// A maker-account sign-in through the real command table (zv-invoke, with a browser that follows
// the identity server's redirect), then the real page: the settings' account section shows the
// signed-in address and the next chat request carries the minted key.
import { afterAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { binDir, launchBrowser, makerApiBase, openMainWindow, startApp, startMakerApiAtBase, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

const run = promisify(execFile);

describe('the maker-account sign-in reaching the page', () => {
  let api: MakerApiStandIn | undefined;
  let app: RunningApp | undefined;
  let browser: Browser | undefined;
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  async function invoke(name: string, args: object) {
    const env = { ...process.env, HOME: app!.home, XDG_DATA_HOME: join(app!.home, 'xdg-data'), ZENTROVA_TEST_LOGIN_BROWSER: 'follow' };
    delete env.DISPLAY;
    const { stdout } = await run(join(binDir, 'zv-invoke'), [name, JSON.stringify(args)], { env, timeout: 60_000 });
    return JSON.parse(stdout);
  }

  it('shows the address and sends the minted key', { timeout: 120_000 }, async () => {
    api = await startMakerApiAtBase();
    app = await startApp();
    const signedIn = await invoke('kelvra_login', { apiBase: makerApiBase() + '/' });
    const [[id, minted]] = [...api.liveKeys()];
    expect(signedIn).toEqual({ success: true, email: 'ada@example.com', key_suffix: minted!.key.slice(-4) });
    expect(minted!.name).toMatch(/^Zentrova Desktop \d+$/);
    expect(readFileSync(join(app.home, '.kelvra', 'desktop_api_key'), 'utf8')).toBe(minted!.key);
    expect(await invoke('kelvra_account_status', {})).toEqual({ logged_in: true, email: 'ada@example.com' });

    browser = await launchBrowser();
    const page = await browser.newPage();
    await openMainWindow(page, app);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: { category: 'account' } })));
    await expect.poll(() => page.locator('[data-account-state]').innerText(), { timeout: 10_000 }).toBe('ada@example.com');
    await page.keyboard.press('Escape');

    const field = page.locator('[aria-label="Zone de saisie chat"] textarea').first();
    await field.fill('Bonjour');
    await field.press('Enter');
    await expect.poll(() => api!.chatRequests().length, { timeout: 20_000 }).toBeGreaterThan(0);
    expect(api.chatRequests()[0]!.headers.authorization).toBe(`Bearer ${minted!.key}`);

    // A renewal replaces the key and revokes the one the page holds until its next priming.
    const renewed = await invoke('kelvra_renew', { apiBase: makerApiBase() });
    expect(api.liveKeys().has(id!)).toBe(false);
    expect(renewed.key_suffix).toBe([...api.liveKeys().values()][0]!.key.slice(-4));
  });
});
