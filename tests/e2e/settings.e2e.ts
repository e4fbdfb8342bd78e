// The settings window in the real page: opened by its in-page event on a category, the search
// over every section with category tags, Escape clearing the search then closing, and the reset
// that reloads the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, startApp, type RunningApp } from './harness';

describe('the settings window in the real page', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    app = await startApp();
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.goto(app.endpoint.windows.main);
    await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
  });
  afterAll(async () => {
    await browser?.close();
    await app?.stop();
  });

  const screen = () => page.getByRole('dialog', { name: 'Réglages' });
  const open = (category?: string) => page.evaluate((c) => window.dispatchEvent(new CustomEvent('zentrova:open-settings', { detail: c ? { category: c } : {} })), category);

  it('opens on the asked category, "voice" being dictation and an unknown one General', async () => {
    await open('voice');
    await expect.poll(() => screen().locator('[data-settings-category].active').innerText()).toBe('Dictée vocale');
    await page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
    await open('nowhere');
    await expect.poll(() => screen().locator('[data-settings-category].active').innerText()).toBe('Général');
    expect(await page.evaluate(() => document.documentElement.classList.contains('settings-open'))).toBe(true);
  });

  it('finds "zoom" in Apparence and Raccourcis with their tags; Escape clears, then closes', async () => {
    await screen().getByRole('searchbox', { name: 'Rechercher un réglage' }).fill('zoom');
    const shown = screen().locator('[data-settings-section]');
    await expect.poll(() => shown.evaluateAll((els) => els.map((e) => e.getAttribute('data-settings-section')))).toEqual(['theme', 'shortcuts']);
    expect(await screen().locator('.category-tag').allInnerTexts()).toEqual(['Apparence', 'Raccourcis']);
    await screen().getByRole('searchbox').fill('introuvable');
    await expect.poll(() => screen().innerText()).toContain('Aucun réglage pour « introuvable ».');
    await page.keyboard.press('Escape');
    await expect.poll(() => screen().getByRole('searchbox').inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await expect.poll(() => screen().count()).toBe(0);
  });

  it('resets every setting after confirmation and reloads the page with its reason', async () => {
    await open('general');
    await screen().getByRole('button', { name: 'Restaurer tous les réglages par défaut' }).click();
    await expect.poll(() => screen().innerText()).toContain("Confirmer ? Cela efface 54 réglages et recharge l'app.");
    const reloaded = page.waitForEvent('framenavigated');
    await screen().getByRole('button', { name: 'Confirmer' }).click();
    await reloaded;
    await page.locator('[aria-label="Zone de saisie chat"] textarea').first().waitFor({ timeout: 15_000 });
    expect(await screen().count()).toBe(0);
  });
});
