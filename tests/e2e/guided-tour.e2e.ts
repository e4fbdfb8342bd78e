// The guided tour in the real page on a fresh installation: its automatic first start, a
// demonstration tab, the scripted steps that never reach the model, the project menu's
// demonstration folder, a missing anchor, the replay from the sidebar, and no second start.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startApp, startMakerApiAtBase, tourMarkerOf, type RunningApp } from './harness';
import { KEY } from './agentPage';
import type { MakerApiStandIn } from '../standins/maker-api/server.mjs';

describe('the guided tour in the real page', () => {
  let api: MakerApiStandIn;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const warnings: string[] = [];

  const tour = () => page.locator('.tour-root');
  const popover = () => page.locator('.tour-popover');
  const main = () => page.locator('.tour-main');
  const field = () => page.locator('[aria-label="Zone de saisie chat"] textarea');
  const tabCount = () => page.locator('.chat-workspace .tab-mount[data-tab-id]').count();
  const stepId = () => tour().getAttribute('data-step');
  const pending = () => tour().getAttribute('data-pending');
  const transcript = () => page.locator('.chat-workspace [data-tab-active="true"]').innerText();

  beforeAll(async () => {
    api = await startMakerApiAtBase();
    app = await startApp({}, { freshInstall: true });
    // A demonstration folder left by an earlier tour.
    mkdirSync(join(app.home, '.kelvra', 'welcome-project', 'Nouveau projet'), { recursive: true });
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on('console', (m) => void (m.type() === 'warning' && warnings.push(m.text())));
    await page.goto(app.endpoint.windows.main);
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    await api?.close();
  });

  it('starts by itself on a fresh installation, on its first card with the three chapters', async () => {
    await page.getByRole('dialog', { name: 'Bienvenue dans Zentrova' }).waitFor({ timeout: 15_000 });
    expect(await popover().getByRole('button', { name: /^Aller au chapitre : / }).allInnerTexts()).toEqual(['Interface Zentrova', 'Gestion de projet', 'Mémoire vivante Velmora']);
    expect(existsSync(tourMarkerOf(app.home))).toBe(false);
  });

  it('closes the tab opened on the tabs step when it was left unused', async () => {
    await main().click();
    await expect.poll(stepId).toBe('composer');
    await main().click();
    await main().click();
    await expect.poll(stepId).toBe('tabs');
    expect(await pending()).toBe('true');
    expect(await tabCount()).toBe(1);
    await page.locator('.app-sidebar [aria-label="Nouvel onglet"]').click();
    await expect.poll(tabCount).toBe(2);
    await expect.poll(pending).toBe('false');
    await main().click();
    await expect.poll(stepId).toBe('history');
    await expect.poll(tabCount).toBe(1);
  });

  it('refuses a wrong text on /memory and keeps it, and answers /memory itself without calling the model', async () => {
    await page.getByRole('button', { name: 'Plus tard — revenir au sommaire du chapitre' }).click();
    await expect.poll(stepId).toBe('intro');
    await page.getByRole('button', { name: 'Aller au chapitre : Mémoire vivante Velmora' }).click();
    await expect.poll(stepId).toBe('vm-init');

    await field().fill('hello');
    await field().press('Enter');
    expect(await field().inputValue()).toBe('hello');
    expect(await transcript()).not.toContain('hello');

    await field().fill('/memory');
    await field().press('Enter');
    await expect.poll(() => field().inputValue()).toBe('');
    await expect
      .poll(transcript, { timeout: 15_000 })
      .toContain("Les fiches et l'index qu'il écrit vivent dans le dossier doc/ de ton projet, et grandissent avec lui.");
    expect(await pending()).toBe('false');
    expect(api.chatRequests()).toEqual([]);
  });

  it('offers « Commencer un nouveau projet » in the project menu on the project step, even with no recent project, naming the next free folder', async () => {
    await page.getByRole('button', { name: 'Plus tard — revenir au sommaire du chapitre' }).click();
    await page.getByRole('button', { name: 'Aller au chapitre : Gestion de projet' }).click();
    await expect.poll(stepId).toBe('project-folder');
    expect(await pending()).toBe('true');
    await page.locator('.chat-workspace [data-tab-active="true"] .statusline .project-badge').click();
    const menu = page.getByRole('menu', { name: 'Ouvrir un projet' });
    await menu.getByRole('menuitem', { name: 'Commencer un nouveau projet' }).click();
    const demo = join(app.home, '.kelvra', 'welcome-project', 'Nouveau projet 2');
    await expect.poll(() => existsSync(demo)).toBe(true);
    await expect.poll(() => page.locator('.chat-workspace [data-tab-active="true"] .statusline .project-badge').innerText()).toBe('Nouveau projet 2');
    await expect.poll(pending).toBe('false');
    expect(await menu.count()).toBe(0);
  });

  it('counts a step whose anchor is not on the page as done, with its warning', async () => {
    // Whatever draws the recent-projects card, it is kept off the page.
    await page.evaluate(() => {
      const hide = () => document.querySelectorAll<HTMLElement>('[data-tour="resume-project"]').forEach((e) => (e.style.display = 'none'));
      hide();
      new MutationObserver(hide).observe(document.body, { subtree: true, childList: true });
    });
    await main().click();
    await expect.poll(stepId).toBe('home-resume-project');
    await expect.poll(pending).toBe('false');
    expect(await page.getByTestId('tour-ring').count()).toBe(0);
    expect(warnings).toContain("[tour] ancre introuvable pour l'étape « home-resume-project » : geste réputé accompli (fail-open)");
  });

  it('writes its marker when put off, and starts again from the sidebar', async () => {
    // While the tour speaks, an empty conversation shows no welcome of its own.
    await expect.poll(() => page.locator('.welcome-block').evaluateAll((blocks) => blocks.map((b) => b.getAttribute('data-welcome-body')))).toEqual(['none']);
    await page.getByRole('button', { name: 'Plus tard — revenir au sommaire du chapitre' }).click();
    await page.getByRole('button', { name: 'Plus tard — quitter le tour guidé' }).click();
    await expect.poll(() => tour().count()).toBe(0);
    await expect.poll(() => existsSync(tourMarkerOf(app.home))).toBe(true);

    await page.locator('.app-sidebar [aria-label="Tour guidé"]').click();
    await page.getByRole('dialog', { name: 'Bienvenue dans Zentrova' }).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => tour().count()).toBe(0);
  });

  it('lets sends reach the model again once the tour is closed', async () => {
    await field().fill('bonjour');
    await page.getByRole('button', { name: 'Envoyer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Démarrer avec Zentrova' });
    await dialog.waitFor();
    await dialog.getByLabel("J'ai déjà une clé API").fill(KEY);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await expect.poll(() => api.chatRequests().length, { timeout: 15_000 }).toBe(1);
  });

  it('does not start by itself again once its marker is written', async () => {
    await page.reload();
    await field().waitFor({ timeout: 15_000 });
    // The automatic start looks for four seconds at most.
    await page.waitForTimeout(4500);
    expect(await tour().count()).toBe(0);
  });
});
