// A maker-account sign-in through the real command table (zv-invoke, with a browser that follows
// the identity server's redirect), then the real page: the settings' account section shows the
// signed-in address and the next chat request carries the minted key.
import { describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { binDir, makerApiBase, openSettings } from './harness';
import { appRig, bootPage } from './rigs';

const run = promisify(execFile);

describe('the maker-account sign-in reaching the page', () => {
  const rig = appRig();

  async function invoke(name: string, args: object) {
    const env = { ...process.env, HOME: rig.app.home, XDG_DATA_HOME: join(rig.app.home, 'xdg-data'), ZENTROVA_TEST_LOGIN_BROWSER: 'follow' };
    delete env.DISPLAY;
    const { stdout } = await run(join(binDir, 'zv-invoke'), [name, JSON.stringify(args)], { env, timeout: 60_000 });
    return JSON.parse(stdout);
  }

  it('shows the address and sends the minted key', { timeout: 120_000 }, async () => {
    const signedIn = await invoke('kelvra_login', { apiBase: makerApiBase() + '/' });
    const [[id, minted]] = [...rig.api.liveKeys()];
    expect(signedIn).toEqual({ success: true, email: 'ada@example.com', key_suffix: minted!.key.slice(-4) });
    expect(minted!.name).toMatch(/^Zentrova Desktop \d+$/);
    expect(readFileSync(join(rig.app.home, '.kelvra', 'desktop_api_key'), 'utf8')).toBe(minted!.key);
    expect(await invoke('kelvra_account_status', {})).toEqual({ logged_in: true, email: 'ada@example.com' });

    const page = await bootPage(rig);
    await openSettings(page, 'account');
    await expect.poll(() => page.locator('[data-account-state]').innerText(), { timeout: 10_000 }).toBe('ada@example.com');
    await page.keyboard.press('Escape');

    const field = page.locator('[aria-label="Zone de saisie chat"] textarea').first();
    await field.fill('Bonjour');
    await field.press('Enter');
    await expect.poll(() => rig.api.chatRequests().length, { timeout: 20_000 }).toBeGreaterThan(0);
    expect(rig.api.chatRequests()[0]!.headers.authorization).toBe(`Bearer ${minted!.key}`);

    // A renewal replaces the key and revokes the one the page holds until its next priming.
    const renewed = await invoke('kelvra_renew', { apiBase: makerApiBase() });
    expect(rig.api.liveKeys().has(id!)).toBe(false);
    expect(renewed.key_suffix).toBe([...rig.api.liveKeys().values()][0]!.key.slice(-4));
  });
});
