// The build flavour chosen at start and served by the back end's identity: the page reads it
// once and offers the developer flavour's commands only there.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { callCommand, launchBrowser, openMainWindow, startApp, type RunningApp } from './harness';

describe.each([
  ['developer', 'developer', true],
  ['public', undefined, false],
  ['public', 'nimporte', false],
])('the %s flavour (ZENTROVA_FLAVOR=%s)', (flavor, env, devCommands) => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    app = await startApp(env === undefined ? {} : { ZENTROVA_FLAVOR: env });
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
  });

  it('is served by the identity and decides which slash commands the page offers', async () => {
    const identity = await (await callCommand(app, 'runtime_app_identity', {})).json();
    expect(identity.flavor).toBe(flavor);
    const page = await browser.newPage();
    await openMainWindow(page, app);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').pressSequentially('/');
    const menu = page.getByRole('listbox', { name: 'Commandes' });
    await menu.waitFor({ timeout: 10_000 });
    const names = await menu.locator('.slash-name').allInnerTexts();
    expect(names).toContain('/rename');
    expect(names.includes('/new')).toBe(devCommands);
  });
});
