// The real page takes the maker key from the back end's key file: a key written through the
// command table goes out on the next chat request, and a key an older page kept in page storage
// is carried over to the key file once, then dropped from page storage.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { callCommand, type RunningApp } from './harness';
import { freshAppEachTest } from './rigs';

const keyFile = (app: RunningApp) => join(app.home, '.kelvra', 'desktop_api_key');

describe('the page and the maker key file', () => {
  const rig = freshAppEachTest();

  async function sendChat(page: Page, text: string): Promise<void> {
    const field = page.locator('[aria-label="Zone de saisie chat"] textarea');
    await field.fill(text);
    await field.press('Enter');
    await expect.poll(() => rig.api.chatRequests().length, { timeout: 20_000 }).toBeGreaterThan(0);
  }

  it('sends the key written through the command table as the Bearer token', async () => {
    const page = await rig.start({ beforeOpen: async (app) => expect((await callCommand(app, 'shared_api_key_write', { key: 'zk-fichier-1234' })).status).toBe(200) });
    await sendChat(page, 'Bonjour');
    expect(rig.api.chatRequests()[0]!.headers.authorization).toBe('Bearer zk-fichier-1234');
    expect(await page.evaluate(() => JSON.stringify(localStorage))).not.toContain('zk-fichier-1234');
  });

  it('carries a key kept in page storage over to the key file and removes it there', async () => {
    // An older page left its copy behind; it is planted once, before the first load only.
    const page = await rig.start({
      beforeLoad: (p) =>
        p.addInitScript(() => {
          if (!sessionStorage.getItem('planted')) {
            sessionStorage.setItem('planted', '1');
            localStorage.setItem('zentrova_api_key', 'zk-ancien-5678');
          }
        }),
    });
    await expect.poll(() => (existsSync(keyFile(rig.app)) ? readFileSync(keyFile(rig.app), 'utf8').trim() : ''), { timeout: 10_000 }).toBe('zk-ancien-5678');
    expect(statSync(keyFile(rig.app)).mode & 0o777).toBe(0o600);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('zentrova_api_key'))).toBeNull();
    await sendChat(page, 'Bonjour');
    expect(rig.api.chatRequests()[0]!.headers.authorization).toBe('Bearer zk-ancien-5678');
  });
});
