// The finished welcome quest saves a copy of its project through the back end's welcome copy,
// and the copy opens in the active tab.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, startMakerApiAtBase, openMainWindow, type RunningApp } from './harness';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

describe('the welcome copy in the real page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const pageErrors: string[] = [];

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp();
    // A finished week-end quest, with a nested folder and a link planted beside its files.
    const root = join(app.home, '.kelvra', 'welcome-project');
    const folder = join(root, 'Mon week-end');
    mkdirSync(join(folder, 'plans', 'samedi'), { recursive: true });
    writeFileSync(join(folder, 'idees.md'), '# Mes envies pour le week-end\n');
    writeFileSync(join(folder, 'plans', 'samedi', 'matin.md'), 'marché');
    writeFileSync(join(app.home, 'secret.txt'), 'privé');
    symlinkSync(join(app.home, 'secret.txt'), join(folder, 'lien'));
    writeFileSync(join(root, 'subject'), 'weekend');
    writeFileSync(join(root, 'progress.json'), JSON.stringify({ doneIds: ['we-idees', 'we-voice', 'we-edt', 'we-details', 'we-checkout'] }));
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on('pageerror', (err) => pageErrors.push(err.message));
    await openMainWindow(page, app);
  });
  afterAll(async () => {
    await browser?.close();
    expect(await app?.stop()).toBe(0);
    await api?.close();
  });

  it('saves the project into Documents and opens the copy in the tab', async () => {
    await page.keyboard.press('Control+Shift+P');
    const quest = page.getByRole('region', { name: 'Quête de bienvenue' });
    await quest.waitFor();
    await quest.getByText('Garde ton projet.').waitFor();
    await quest.getByRole('button', { name: 'Documents' }).click();
    const saved = quest.locator('.saved .path');
    await saved.waitFor({ timeout: 15_000 });
    const path = (await saved.textContent())!;
    expect(path.endsWith('/Mon week-end')).toBe(true);
    expect(readFileSync(join(path, 'idees.md'), 'utf8')).toBe('# Mes envies pour le week-end\n');
    expect(readFileSync(join(path, 'plans', 'samedi', 'matin.md'), 'utf8')).toBe('marché');
    // The link stays a link: the private file is not copied into the chosen folder.
    const { lstatSync, readlinkSync } = await import('node:fs');
    expect(lstatSync(join(path, 'lien')).isSymbolicLink()).toBe(true);
    expect(readlinkSync(join(path, 'lien'))).toBe(join(app.home, 'secret.txt'));
    // The copy is the tab's project now: it heads the recent list of the home view.
    const first = page.locator('.chat-view .welcome-screen').getByRole('list', { name: 'Projets par dernière ouverture' }).getByRole('listitem').first();
    await expect.poll(() => first.getByRole('button').getAttribute('title'), { timeout: 10_000 }).toBe(path);
    expect(existsSync(path)).toBe(true);
    expect(pageErrors).toEqual([]);
  });
});
