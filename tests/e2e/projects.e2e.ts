// Projects through the real page: a folder opened in the tab is remembered across a reload,
// offered by the project menu, and once made the default it opens by itself in a fresh page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, pageBooted, type RunningApp } from './harness';

interface Recent {
  path: string;
  lastOpened: number;
  openCount?: number;
}

describe('projects in the real page', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let project: string;

  const recent = (): Promise<Recent[]> => page.evaluate(() => JSON.parse(localStorage.getItem('zentrova.recentProjects') ?? '[]'));
  const ready = () => pageBooted(page);

  beforeAll(async () => {
    app = await startApp();
    project = join(app.home, 'projets', 'étude');
    mkdirSync(join(project, 'doc'), { recursive: true });
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await ready();
  });
  afterAll(async () => {
    await browser?.close();
    expect(await app?.stop()).toBe(0);
  });

  it('remembers the opened folder in its normal form, across a reload', async () => {
    const opened = await page.evaluate(
      (path) =>
        new Promise<unknown>((resolve) => {
          window.addEventListener('zentrova:project-opened', (e) => resolve((e as CustomEvent).detail), { once: true });
          window.dispatchEvent(new CustomEvent('zentrova:open-project-path', { detail: { path } }));
        }),
      project + '//',
    );
    expect(opened).toEqual({ path: project + '//', tabId: '' });
    await page.reload();
    await ready();
    expect((await recent()).map((p) => [p.path, p.openCount])).toEqual([[project, 1]]);
  });

  it('offers it in the project menu, where the star makes it the default that a fresh page opens', async () => {
    await page.keyboard.press('Control+o');
    const menu = page.getByRole('menu', { name: 'Ouvrir un projet' });
    await expect.poll(() => menu.locator('.name').allTextContents()).toEqual(['étude']);
    await menu.getByRole('button', { name: 'Définir comme projet par défaut' }).click();
    await page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('zentrova.defaultProject'))).toBe(project);

    await page.reload();
    await ready();
    await expect.poll(async () => (await recent())[0]?.openCount, { timeout: 10_000 }).toBe(2);
  });
});
